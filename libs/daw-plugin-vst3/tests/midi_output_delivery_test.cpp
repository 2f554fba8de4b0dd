// A plug-in's output events reaching the block's MIDI output, with every
// event that cannot be delivered counted under its cause.

#include "daw/plugin_vst3/midi_output_delivery.hpp"

#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace daw::plugin_vst3 {
namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::FixedMidiEventBuffer;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginProcessBlock;

// Plug-in events are put into a HostOutputEventList, deliver_midi_output moves them into a process
// block, and the tests compare the block's MIDI output and the list's telemetry. The helper builds
// note-ons and note-offs; the fixture owns the audio, context and MIDI buffer that its blocks are
// made from. The list's limits are set before events are added, and delivery runs under the
// allocation trap.
abi::Event note(abi::uint16 type, abi::int16 pitch, float velocity, abi::int32 offset) {
    abi::Event e{};
    e.sampleOffset = offset;
    e.type = type;
    e.noteOn = {0, pitch, 0.0f, velocity, 0, -1};
    // A note-off has its fields in another order than a note-on, so it is written through its own
    // member.
    if (type == abi::kNoteOffEvent) e.noteOff = {0, pitch, velocity, -1, 0.0f};
    return e;
}

class Delivery : public ::testing::Test {
protected:
    static constexpr std::uint32_t kFrames = 32;
    // Two interleaved channels of 32 frames, 64 samples.
    std::vector<float> audio = std::vector<float>(2 * kFrames);
    FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context = [] {
        daw::transport::ProcessContext c;
        c.frames = kFrames;
        return c;
    }();
    VstRef<HostOutputEventList> list = make_vst_object<HostOutputEventList>();

    PluginProcessBlock block() {
        auto made = PluginProcessBlock::create(
            context, std::nullopt, *daw::audio_api::OutputAudioBuffer::create(audio, kFrames, 2), {}, midi_out);
        EXPECT_TRUE(made);
        return *made;
    }
    // Adding succeeds even for events that end up counted as undeliverable, so the telemetry is
    // where their loss shows.
    void add(abi::Event e) { ASSERT_EQ(list->addEvent(&e), abi::kResultOk); }
};

TEST_F(Delivery, ConvertedEventsArriveInFrameOrderAndTheListEmpties) {
    list->set_limits(kFrames, 1);
    add(note(abi::kNoteOnEvent, 60, 1.0f, 20));
    add(note(abi::kNoteOffEvent, 61, 0.0f, 4));
    abi::Event data{};
    data.type = abi::kDataEvent;
    add(data);
    // Velocity 7 lies outside the 0 to 1 range and is counted as invalid; the data event above has
    // no MIDI form here and is counted as unknown.
    add(note(abi::kNoteOnEvent, 62, 7.0f, 1));
    PluginProcessBlock b = block();
    DAW_EXPECT_NO_ALLOCATION(deliver_midi_output(*list, b));
    // Added at frames 20 and 4, delivered as 4 and 20; velocity 1.0 becomes 127.
    EXPECT_EQ(std::vector<TimedMidiEvent>(b.midi_output().begin(), b.midi_output().end()),
              (std::vector<TimedMidiEvent>{{MidiEventKind::NoteOff, 0, 61, 0, 4}, {MidiEventKind::NoteOn, 0, 60, 127, 20}}));
    EXPECT_EQ(list->getEventCount(), 0);
    EXPECT_EQ(list->telemetry(), (OutputEventTelemetry{.unknown = 1, .invalid = 1}));
}

TEST_F(Delivery, AFullBlockOutputCountsDropsAndEvictionsAsNeutralOverflow) {
    list->set_limits(kFrames, 1);
    PluginProcessBlock b = block();
    // Fills the block's output directly, bypassing the list, so the telemetry starts without any
    // overflow.
    for (std::size_t i = 0; i < daw::audio_api::kFixedMidiEventCapacity; ++i) {
        ASSERT_TRUE(b.try_insert_midi_output(TimedMidiEvent::note_on(0, 1, 1, 0)));
    }
    add(note(abi::kNoteOnEvent, 2, 1.0f, 1));  // dropped: nothing ranks below it
    add(note(abi::kNoteOffEvent, 3, 0.0f, 1)); // stored by evicting a note-on
    DAW_EXPECT_NO_ALLOCATION(deliver_midi_output(*list, b));
    // One for the dropped note-on and one for the note-on evicted to make room.
    EXPECT_EQ(list->telemetry().neutral_overflow, 2u);
    // The release at frame 1 sorts after the remaining note-ons at frame 0.
    EXPECT_EQ(b.midi_output().back().kind, MidiEventKind::NoteOff);
}

} // namespace
} // namespace daw::plugin_vst3
