// Conversion of a plug-in's output events into engine MIDI events: one table
// of events with the engine event or the rejection each must give.

#include "daw/plugin_vst3/output_event_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_vst3::OutputEventRejection;
using daw::plugin_vst3::vst3_output_event_to_timed_midi;

// Hand-built plug-in events go through the converter, and each result is compared with the exact
// engine event or the rejection it must give. Small builders fill in one kind of event each on top
// of a shared placement, so a table row states just the fields its case is about. A single loop
// runs the table against a fixed block length and bus count. A separate test repeats a valid note
// with no event bus at all.
constexpr std::uint32_t kOutputBlockFrames = 64;
// With two buses, the last valid index (1) and the first invalid one (2) both differ from the
// builders' default bus 0.
constexpr std::uint32_t kBuses = 2;

// The defaults, frame 5 of 64 on bus 0, are valid, so a case that leaves them alone can only be
// rejected for its type or payload. The payload stays zeroed until a builder fills it.
abi::Event placed(abi::uint16 type, abi::int32 offset = 5, abi::int32 bus = 0) {
    abi::Event e{};
    e.type = type;
    e.sampleOffset = offset;
    e.busIndex = bus;
    return e;
}
abi::Event note_on(abi::int16 channel, abi::int16 pitch, float velocity, abi::int32 offset = 5, abi::int32 bus = 0) {
    abi::Event e = placed(abi::kNoteOnEvent, offset, bus);
    // The fields are positional: the 0.0f before velocity is the tuning, and -1 at the end means
    // no note id. A note-off has its velocity before the id and the tuning last.
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
    return e;
}
abi::Event note_off(abi::int16 channel, abi::int16 pitch, float velocity) {
    abi::Event e = placed(abi::kNoteOffEvent);
    e.noteOff = {channel, pitch, velocity, -1, 0.0f};
    return e;
}
abi::Event poly(abi::int16 channel, abi::int16 pitch, float pressure) {
    abi::Event e = placed(abi::kPolyPressureEvent);
    e.polyPressure = {channel, pitch, pressure, -1};
    return e;
}
// The narrowing casts keep the bad inputs of the table intact: channel 16, -1, -2 and -70 all fit
// in a signed byte. A value of 128 would wrap to -128.
abi::Event legacy(int control, int channel, int value, int value2 = 0) {
    abi::Event e = placed(abi::kLegacyMIDICCOutEvent);
    e.midiCCOut = {static_cast<abi::uint8>(control), static_cast<abi::int8>(channel), static_cast<abi::int8>(value),
                   static_cast<abi::int8>(value2)};
    return e;
}

struct Case {
    std::string name;
    abi::Event event;
    // The alternative held decides which outcome the loop demands.
    std::variant<TimedMidiEvent, OutputEventRejection> expected;
};

TEST(OutputEventConversion, ConvertsOrRejectsEachEvent) {
    // NaN makes every ordered comparison false, so a range test that only looks for values below 0
    // or above 1 would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Velocities scale by 127 and round: 0.5 gives 63.5, so 64, and 0.25 gives 31.75, so 32. Pitch
    // bend joins two 7-bit halves and splits the result into a low byte and the upper six bits:
    // value2 64 is 8192, giving 0 and 32, and 127 with 127 is 0x3FFF, giving 0xFF and 0x3F. A bad
    // position or channel yields Invalid even where the type or controller is Unsupported.
    const Case cases[] = {
        {"note-on full velocity", note_on(3, 60, 1.0f), TimedMidiEvent{MidiEventKind::NoteOn, 3, 60, 127, 5}},
        {"note-on half velocity rounds up", note_on(0, 60, 0.5f), TimedMidiEvent{MidiEventKind::NoteOn, 0, 60, 64, 5}},
        {"note-on velocity 0", note_on(0, 60, 0.0f), TimedMidiEvent{MidiEventKind::NoteOn, 0, 60, 0, 5}},
        {"note-on velocity above 1", note_on(0, 60, 1.01f), OutputEventRejection::Invalid},
        {"note-on NaN velocity", note_on(0, 60, nan), OutputEventRejection::Invalid},
        {"note-on negative velocity", note_on(0, 60, -0.1f), OutputEventRejection::Invalid},
        {"note-on channel 16", note_on(16, 60, 1.0f), OutputEventRejection::Invalid},
        {"note-on pitch 128", note_on(0, 128, 1.0f), OutputEventRejection::Invalid},
        {"note-on at the last frame", note_on(0, 60, 1.0f, kOutputBlockFrames - 1),
         TimedMidiEvent{MidiEventKind::NoteOn, 0, 60, 127, kOutputBlockFrames - 1}},
        {"note-on at the block end", note_on(0, 60, 1.0f, kOutputBlockFrames), OutputEventRejection::Invalid},
        {"note-on before the block", note_on(0, 60, 1.0f, -1), OutputEventRejection::Invalid},
        {"note-on on the last bus", note_on(0, 60, 1.0f, 5, kBuses - 1),
         TimedMidiEvent{MidiEventKind::NoteOn, 0, 60, 127, 5}},
        {"note-on beyond the buses", note_on(0, 60, 1.0f, 5, kBuses), OutputEventRejection::Invalid},
        {"note-off", note_off(15, 0, 0.25f), TimedMidiEvent{MidiEventKind::NoteOff, 15, 0, 32, 5}},
        {"note-off NaN velocity", note_off(0, 1, nan), OutputEventRejection::Invalid},
        {"poly pressure", poly(1, 64, 1.0f), TimedMidiEvent{MidiEventKind::PolyPressure, 1, 64, 127, 5}},
        {"poly pressure above 1", poly(1, 64, 2.0f), OutputEventRejection::Invalid},
        {"control change", legacy(7, 2, 100, 99), TimedMidiEvent{MidiEventKind::ControlChange, 2, 7, 100, 5}},
        {"control change channel 16", legacy(7, 16, 100), OutputEventRejection::Invalid},
        {"control change value out of range", legacy(7, 0, -1), OutputEventRejection::Invalid},
        {"aftertouch", legacy(abi::kAfterTouch, 0, 90, 5), TimedMidiEvent{MidiEventKind::ChannelPressure, 0, 90, 0, 5}},
        {"pitch bend centre", legacy(abi::kPitchBend, 0, 0, 64), TimedMidiEvent{MidiEventKind::PitchBend, 0, 0, 32, 5}},
        {"pitch bend top", legacy(abi::kPitchBend, 0, 127, 127),
         TimedMidiEvent{MidiEventKind::PitchBend, 0, 0xFF, 0x3F, 5}},
        {"pitch bend value2 out of range", legacy(abi::kPitchBend, 0, 0, -2), OutputEventRejection::Invalid},
        {"program change", legacy(abi::kCtrlProgramChange, 4, 12, 99),
         TimedMidiEvent{MidiEventKind::ProgramChange, 4, 12, 0, 5}},
        {"legacy poly pressure", legacy(abi::kCtrlPolyPressure, 0, 60, 70),
         TimedMidiEvent{MidiEventKind::PolyPressure, 0, 60, 70, 5}},
        {"legacy poly pressure value2 out of range", legacy(abi::kCtrlPolyPressure, 0, 60, -70),
         OutputEventRejection::Invalid},
        {"quarter frame", legacy(abi::kCtrlQuarterFrame, 0, 1), OutputEventRejection::Unsupported},
        {"unsupported controller on a bad channel", legacy(abi::kCtrlQuarterFrame, 16, 1),
         OutputEventRejection::Invalid},
        {"data event", placed(abi::kDataEvent), OutputEventRejection::Unsupported},
        {"note expression", placed(abi::kNoteExpressionValueEvent), OutputEventRejection::Unsupported},
        {"chord", placed(abi::kChordEvent), OutputEventRejection::Unsupported},
        {"data event outside the block", placed(abi::kDataEvent, kOutputBlockFrames), OutputEventRejection::Invalid},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        const auto converted = vst3_output_event_to_timed_midi(c.event, kOutputBlockFrames, kBuses);
        if (const auto* want = std::get_if<TimedMidiEvent>(&c.expected)) {
            // A fatal assertion is needed before the dereference below, because an empty result
            // has no event to read. It also ends the whole test, so later rows do not run.
            ASSERT_TRUE(converted.has_value());
            EXPECT_EQ(*converted, *want);
        } else {
            ASSERT_FALSE(converted.has_value());
            EXPECT_EQ(converted.error(), std::get<OutputEventRejection>(c.expected));
        }
    }
}

// The note at frame 0 on bus 0 would convert if a bus existed; with a count of 0, even index 0 is
// out of range.
TEST(OutputEventConversion, NoEventBusMeansEveryEventIsInvalid) {
    const auto converted = vst3_output_event_to_timed_midi(note_on(0, 60, 1.0f, 0, 0), kOutputBlockFrames, 0);
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error(), OutputEventRejection::Invalid);
}

} // namespace
