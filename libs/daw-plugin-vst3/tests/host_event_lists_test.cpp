// The host's input and output event lists as a plug-in sees them, and what a
// full output list keeps: events that end notes win over everything else.

#include "daw/plugin_vst3/host_event_list.hpp"
#include "daw/plugin_vst3/host_output_event_list.hpp"
#include "daw/plugin_vst3/input_event_conversion.hpp"
#include "daw/plugin_vst3/note_ids.hpp"

#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_vst3::HostEventList;
using daw::plugin_vst3::HostOutputEventList;
using daw::plugin_vst3::make_vst_object;
using daw::plugin_vst3::OutputEventTelemetry;
using daw::plugin_vst3::kNoNoteId;
using daw::plugin_vst3::vst3_note_event_from_midi;

// Value initialisation leaves bus index and flags at 0, so only what a test varies is set. The
// last field, -1, means that the note carries no id.
abi::Event note_on(abi::int16 pitch, float velocity = 1.0f, abi::int32 offset = 0) {
    abi::Event e{};
    e.sampleOffset = offset;
    e.type = abi::kNoteOnEvent;
    e.noteOn = {0, pitch, 0.0f, velocity, 0, -1};
    return e;
}
abi::Event note_off(abi::int16 pitch) {
    abi::Event e{};
    e.type = abi::kNoteOffEvent;
    // The fields stand in another order than in noteOn: velocity and note id come before the
    // tuning.
    e.noteOff = {0, pitch, 0.0f, -1, 0.0f};
    return e;
}
abi::Event cc(int controller, int value = 0) {
    abi::Event e{};
    e.type = abi::kLegacyMIDICCOutEvent;
    // The casts are needed because braces refuse to narrow an int. Values from 0 to 127 fit the
    // signed byte.
    e.midiCCOut = {static_cast<abi::uint8>(controller), 0, static_cast<abi::int8>(value), 0};
    return e;
}

// A pitch identifies each held event in these tests.
std::vector<abi::int16> pitches(HostOutputEventList& list) {
    std::vector<abi::int16> out;
    // Controllers are written as negative numbers to keep them apart from pitches: CC 64 becomes
    // -64. Note-offs are read through noteOn too, which works because both structures begin with
    // channel and pitch.
    for (const abi::Event& e : list.events()) out.push_back(e.type == abi::kLegacyMIDICCOutEvent ? -e.midiCCOut.controlNumber : e.noteOn.pitch);
    return out;
}

TEST(HostEventList, PluginReadsEventsAndCannotAddAny) {
    auto list = make_vst_object<HostEventList>();
    // The host appends through the object itself, while the plug-in gets this interface, whose
    // addEvent refuses.
    abi::IEventList& face = *list;
    EXPECT_EQ(face.getEventCount(), 0);
    ASSERT_TRUE(list->try_append(note_on(60)));
    ASSERT_TRUE(list->try_append(note_on(61)));
    EXPECT_EQ(face.getEventCount(), 2);

    abi::Event got{};
    ASSERT_EQ(face.getEvent(1, &got), abi::kResultOk);
    EXPECT_EQ(got.noteOn.pitch, 61);
    EXPECT_EQ(face.getEvent(2, &got), abi::kInvalidArgument);
    EXPECT_EQ(face.getEvent(-1, &got), abi::kInvalidArgument);
    EXPECT_EQ(face.getEvent(0, nullptr), abi::kInvalidArgument);

    abi::Event extra = note_on(62);
    EXPECT_EQ(face.addEvent(&extra), abi::kNotImplemented);
    // A null event is reported as a bad argument, even though a proper one would be refused as
    // well.
    EXPECT_EQ(face.addEvent(nullptr), abi::kInvalidArgument);
    EXPECT_EQ(face.getEventCount(), 2);

    list->clear();
    EXPECT_EQ(face.getEventCount(), 0);
}

TEST(HostEventList, HoldsExactly4096EventsWithoutAllocating) {
    auto list = make_vst_object<HostEventList>();
    std::size_t appended = 0;
    // Starts as true so that the check fails if the refused append never stores its result. Both
    // results are checked after the block, which keeps the measurement to the appends alone.
    bool appended_past_capacity = true;
    DAW_EXPECT_NO_ALLOCATION({
        for (std::size_t i = 0; i < HostEventList::kCapacity; ++i) appended += list->try_append(note_on(1)) ? 1 : 0;
        appended_past_capacity = list->try_append(note_on(2));
    });
    EXPECT_EQ(appended, 4096u);
    EXPECT_FALSE(appended_past_capacity);
    EXPECT_EQ(list->getEventCount(), 4096);
    // The refused append did not count itself: after this one explicit call the total is 1, not 2.
    // Taking the count also sets it back to 0.
    list->count_dropped();
    EXPECT_EQ(list->take_dropped(), 1u);
    EXPECT_EQ(list->dropped(), 0u);
}

TEST(InputEventConversion, NoteEventsBecomeLiveVst3Events) {
    // Velocity 127 maps to 1.0. The note id is not part of the MIDI event, so the caller passes it
    // in.
    const auto on = vst3_note_event_from_midi(TimedMidiEvent::note_on(3, 60, 127, 17), 4242);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->type, abi::kNoteOnEvent);
    EXPECT_EQ(on->busIndex, 0);
    EXPECT_EQ(on->sampleOffset, 17);
    EXPECT_EQ(on->flags, abi::kIsLive);
    EXPECT_EQ(on->noteOn.channel, 3);
    EXPECT_EQ(on->noteOn.pitch, 60);
    EXPECT_EQ(on->noteOn.velocity, 1.0f);
    EXPECT_EQ(on->noteOn.noteId, 4242);
    EXPECT_EQ(on->noteOn.length, 0);

    const auto off = vst3_note_event_from_midi(TimedMidiEvent::note_off(2, 61, 64), 4242);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->type, abi::kNoteOffEvent);
    EXPECT_FLOAT_EQ(off->noteOff.velocity, 64.0f / 127.0f);
    EXPECT_EQ(off->noteOff.noteId, 4242);

    // The braces hold kind, channel, pitch, pressure and offset; 127 becomes a pressure of 1.0.
    const auto pressure =
        vst3_note_event_from_midi({daw::audio_api::MidiEventKind::PolyPressure, 1, 62, 127, 0}, kNoNoteId);
    ASSERT_TRUE(pressure);
    EXPECT_EQ(pressure->type, abi::kPolyPressureEvent);
    EXPECT_EQ(pressure->polyPressure.pitch, 62);
    EXPECT_EQ(pressure->polyPressure.pressure, 1.0f);
    EXPECT_EQ(pressure->polyPressure.noteId, kNoNoteId);

    // A control change has no note event, so the result is empty and callers have to test it
    // before using it.
    EXPECT_FALSE(vst3_note_event_from_midi(TimedMidiEvent::control_change(0, 7, 1), kNoNoteId));
}

// The engine treats a velocity-0 note-on as a note-off; a plug-in must hear
// one too, or the note never ends.
TEST(InputEventConversion, VelocityZeroNoteOnGoesOutAsNoteOff) {
    // Only the kind of event changes: channel, pitch, offset and note id come through as they were
    // given.
    const auto e = vst3_note_event_from_midi(TimedMidiEvent::note_on(5, 72, 0, 9), 77);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, abi::kNoteOffEvent);
    EXPECT_EQ(e->noteOff.channel, 5);
    EXPECT_EQ(e->noteOff.pitch, 72);
    EXPECT_EQ(e->noteOff.velocity, 0.0f);
    EXPECT_EQ(e->noteOff.noteId, 77);
    EXPECT_EQ(e->sampleOffset, 9);
}

TEST(HostOutputEventList, AddsUntilFullThenReportsLikeAnyEventList) {
    auto list = make_vst_object<HostOutputEventList>();
    abi::IEventList& face = *list;
    // Until set_limits is called the list assumes one frame and one bus, which an event at offset
    // 0 on bus 0 already fits.
    EXPECT_EQ(list->block_frames(), 1u);
    EXPECT_EQ(list->event_output_bus_count(), 1u);
    abi::Event e = note_on(60);
    EXPECT_EQ(face.addEvent(&e), abi::kResultOk);
    EXPECT_EQ(face.addEvent(nullptr), abi::kInvalidArgument);
    abi::Event got{};
    ASSERT_EQ(face.getEvent(0, &got), abi::kResultOk);
    EXPECT_EQ(got.noteOn.pitch, 60);
    EXPECT_EQ(face.getEvent(1, &got), abi::kInvalidArgument);
}

// Starts each test with a block of 64 frames and one event output bus. A test first fills the list
// and then adds one event at a time to see which held event gives way, or whether the new one is
// refused.
class FullOutputList : public ::testing::Test {
protected:
    daw::plugin_vst3::VstRef<HostOutputEventList> list = make_vst_object<HostOutputEventList>();

    void SetUp() override { list->set_limits(64, 1); }
    // Fills all 4096 places with `held(i)`.
    template <class Make>
    void fill(Make held) {
        // The event made for i ends up at index i, which the tests rely on to place single events.
        // A failed ASSERT only leaves this helper, not the test that called it.
        for (std::size_t i = 0; i < HostOutputEventList::kCapacity; ++i) {
            abi::Event e = held(i);
            ASSERT_EQ(list->addEvent(&e), abi::kResultOk);
        }
    }
    abi::tresult add(abi::Event e) {
        // The start value differs from the results the tests expect, so a call that did not store
        // one is noticed.
        abi::tresult result = abi::kInternalError;
        DAW_EXPECT_NO_ALLOCATION(result = list->addEvent(&e));
        return result;
    }
};

TEST_F(FullOutputList, NoteOffReplacesNewestNoteOnAndNoteOnIsDropped) {
    fill([](std::size_t i) { return note_on(static_cast<abi::int16>(i % 100)); });
    // The newest held event is pitch 95 (index 4095); it goes.
    EXPECT_EQ(add(note_off(120)), abi::kResultOk);
    ASSERT_EQ(list->events().size(), 4096u);
    EXPECT_EQ(list->events()[4095].type, abi::kNoteOffEvent);
    // The neighbour at index 4094 keeps its pitch, 4094 % 100 = 94, so exactly one event was given
    // up.
    EXPECT_EQ(list->events()[4094].noteOn.pitch, 94);

    // Neither a note-on nor CC 7 ends a note, so on a full list both are dropped. That makes two
    // overflows beside the one replacement.
    EXPECT_EQ(add(note_on(1)), abi::kResultFalse);
    EXPECT_EQ(add(cc(7, 1)), abi::kResultFalse);
    EXPECT_EQ(list->telemetry(), (OutputEventTelemetry{.raw_overflow = 2, .raw_replacement = 1}));
}

TEST_F(FullOutputList, NothingButReleasesHeldDropsAnotherRelease) {
    fill([](std::size_t) { return note_off(1); });
    EXPECT_EQ(add(note_off(2)), abi::kResultFalse);
    // CC 123 is treated as a release like the note-off before it, and releases do not push each
    // other out.
    EXPECT_EQ(add(cc(123)), abi::kResultFalse);
    EXPECT_EQ(list->telemetry().raw_overflow, 2u);
}

TEST_F(FullOutputList, ReleaseTakesSustainOnlyWhenNoOrdinaryEventIsHeld) {
    // 4095 note-offs and one CC 64.
    fill([](std::size_t i) { return i == 100 ? cc(64, 127) : note_off(1); });
    // The sustain at index 100 is the only event that is not a release, so it gives way. The new
    // event is kept as a note-on with velocity 0 and not rewritten, as the type of the last event
    // shows.
    EXPECT_EQ(add(note_on(9, 0.0f)), abi::kResultOk) << "velocity 0 counts as a release";
    for (const abi::Event& e : list->events()) EXPECT_NE(e.type, abi::kLegacyMIDICCOutEvent);
    EXPECT_EQ(list->events().back().type, abi::kNoteOnEvent);
}

TEST_F(FullOutputList, ReleasePrefersAnOlderOrdinaryEventOverANewerSustain) {
    // ..., ordinary at 10, note-offs, sustain at 4000, note-offs
    fill([](std::size_t i) { return i == 10 ? note_on(50) : i == 4000 ? cc(64, 0) : note_off(1); });
    // CC 120 counts as a release. It takes the note-on at 10 although the sustain is newer; all
    // later events move down one place, so 4000 becomes 3999, and the new event goes to the end.
    EXPECT_EQ(add(cc(120)), abi::kResultOk);
    const auto held = pitches(*list);
    EXPECT_EQ(held[3999], -64) << "the sustain moved down one place and stayed";
    EXPECT_EQ(held[10], 1) << "the note-on is gone";
    EXPECT_EQ(held.back(), -120);
}

TEST_F(FullOutputList, SustainReplacesOnlyOrdinaryEvents) {
    fill([](std::size_t i) { return i == 7 ? note_on(42) : note_off(1); });
    // The note-on at 7 is the only ordinary event and makes room for the pedal. The next pedal
    // event finds 4095 note-offs and one sustain, and is refused.
    EXPECT_EQ(add(cc(64, 127)), abi::kResultOk);
    EXPECT_EQ(list->events().back().midiCCOut.controlNumber, 64);
    EXPECT_EQ(add(cc(64, 0)), abi::kResultFalse) << "no ordinary event left; a sustain does not replace a sustain";
    EXPECT_EQ(list->take_telemetry(), (OutputEventTelemetry{.raw_overflow = 1, .raw_replacement = 1}));
    EXPECT_EQ(list->telemetry(), OutputEventTelemetry{});
}

TEST_F(FullOutputList, EventsOutsideTheLimitsCountAsOrdinary) {
    // A note-off past the block end cannot be converted, so it is no release.
    fill([](std::size_t) { return note_on(3); });
    abi::Event late = note_off(4);
    // With 64 frames the valid offsets are 0 to 63, so 64 is the first one outside. Once the limit
    // is 65, the same event counts as a release and replaces a note-on.
    late.sampleOffset = 64;
    EXPECT_EQ(add(late), abi::kResultFalse);
    list->set_limits(65, 1);
    EXPECT_EQ(add(late), abi::kResultOk);
}

TEST(HostOutputEventList, TelemetryCountersAreTakenOnce) {
    auto list = make_vst_object<HostOutputEventList>();
    list->count_unknown();
    list->count_invalid();
    list->count_invalid();
    list->count_neutral_overflow();
    // The counters are independent, and the ones not named here have to be 0. Taking them clears
    // them all, so the second take is empty.
    EXPECT_EQ(list->take_telemetry(), (OutputEventTelemetry{.unknown = 1, .invalid = 2, .neutral_overflow = 1}));
    EXPECT_EQ(list->take_telemetry(), OutputEventTelemetry{});
}

} // namespace
