/*
 * Checks how a Sequencer orders beat-stamped MIDI events, sends those that are due and tracks the
 * notes left sounding. Small builders make both the events and the rows expected in return; a test
 * loads events with a rebuild, moves on with seek or a flush, then compares what the recording
 * sink holds. Between calls the sequencer carries a cursor into its sorted events, the chased
 * note-ons still pending and the set of ringing notes. Flushing sends pending notes and due events
 * and updates the ringing set, which the release calls and the rebuild during playback then work
 * from.
 */
#include "daw/scheduler/midi_sequencer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

namespace {

using namespace daw::scheduler;
using namespace daw::scheduler::midi_scheduler;
using daw::scheduler::midi_scheduler::ScheduledEvent; // not the schedule contract's
using daw::scheduler::testing::RecordingMidiCommandSink;

// The port table of every test: every output, then "a" and "b".
constexpr std::uint32_t kEvery = 0, kPortA = 1, kPortB = 2;
// An event's port is an index into this list, so the list's order must match the three constants
// above; the sink receives the entry itself, nullopt or a name.
SequencerEvents with_ports(std::vector<ScheduledEvent> events) {
    return {{std::nullopt, "a", "b"}, std::move(events)};
}

ScheduledEvent on(double beat, std::uint8_t key, std::uint8_t velocity = 100, std::uint8_t channel = 0,
                  std::uint32_t port = kEvery) {
    // The channel fills the low four bits of the status, so channel 2 gives 0x92; a channel above
    // 15 would spill into the message type.
    return {beat, port, static_cast<std::uint8_t>(0x90 | channel), key, velocity, 3};
}
ScheduledEvent off(double beat, std::uint8_t key, std::uint8_t channel = 0, std::uint32_t port = kEvery) {
    return {beat, port, static_cast<std::uint8_t>(0x80 | channel), key, 0, 3};
}
ScheduledEvent cc(double beat, std::uint8_t controller, std::uint8_t value) {
    return {beat, kEvery, 0xB0, controller, value, 3};
}
// A program change has one data byte: the count is 2 and the second data byte is only filler.
ScheduledEvent program(double beat, std::uint8_t number) { return {beat, kEvery, 0xC0, number, 0, 2}; }

// What the sink received, as (port, status, data1, data2, count) rows.
struct Sent {
    EventTarget port;
    // Equality covers all three bytes, even when count is 2, so an expected row must match the
    // filler byte too.
    std::array<std::uint8_t, 3> bytes;
    std::uint8_t count;
    friend bool operator==(const Sent&, const Sent&) = default;
};
std::vector<Sent> sent(const RecordingMidiCommandSink& sink) {
    std::vector<Sent> rows;
    for (const MidiCommand& command : sink.commands) {
        // std::get throws for a command of another kind, so a test that reads these rows also
        // fails if anything but a Send was recorded.
        const auto& send = std::get<MidiCommand::Send>(command.value);
        rows.push_back({send.port, send.bytes, send.byte_count});
    }
    return rows;
}
Sent bytes(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, EventTarget port = std::nullopt,
           std::uint8_t count = 3) {
    return {std::move(port), {status, data1, data2}, count};
}

TEST(MidiSequencer, EmptySequencerDoesNothing) {
    Sequencer sequencer;
    RecordingMidiCommandSink sink;
    // No rebuild has run, so every call here has to cope with no events and no port table.
    sequencer.seek(4.0);
    EXPECT_EQ(sequencer.cursor(), 0u);
    EXPECT_TRUE(sequencer.pending().empty());
    sequencer.flush_until(sink, 10.0);
    sequencer.flush_through(sink, 10.0);
    sequencer.release_ringing(sink);
    EXPECT_TRUE(sink.commands.empty());
    EXPECT_TRUE(sequencer.note_ons_in_range(0.0, 100.0).empty());
    EXPECT_TRUE(sequencer.chase_keys_at(5.0).empty());
}

TEST(MidiSequencer, RebuildSortsByBeatThenNoteOffsNoteOnsAndTheRest) {
    Sequencer sequencer;
    // On beat 1 the note-offs go first, so a key released and struck again on one beat is not cut
    // off by its own release. The controller comes first in the input and still ends up last.
    sequencer.rebuild_from_events(
        with_ports({cc(1.0, 7, 1), on(1.0, 60), off(1.0, 60), program(0.5, 3), on(1.0, 62), off(1.0, 61)}), 0.0);
    const std::vector<ScheduledEvent> expected{program(0.5, 3), off(1.0, 60), off(1.0, 61), on(1.0, 60),
                                               on(1.0, 62), cc(1.0, 7, 1)};
    EXPECT_EQ(std::vector<ScheduledEvent>(sequencer.events().begin(), sequencer.events().end()), expected);
    // The cursor rests on the first event not before the start beat: the program at 0.5 is passed
    // over, leaving index 1.
    sequencer.rebuild_from_events(with_ports(expected), 1.0);
    EXPECT_EQ(sequencer.cursor(), 1u);
}

// A beat that is not a number sorts after every other beat and is never due.
TEST(MidiSequencer, ABeatThatIsNotANumberSortsLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Sequencer sequencer;
    sequencer.rebuild_from_events(with_ports({on(nan, 60), on(2.0, 61), off(0.5, 62), on(nan, 63), cc(1.0, 7, 1)}),
                                  0.0);
    ASSERT_EQ(sequencer.events().size(), 5u);
    EXPECT_EQ(sequencer.events()[0], off(0.5, 62));
    EXPECT_EQ(sequencer.events()[1], cc(1.0, 7, 1));
    EXPECT_EQ(sequencer.events()[2], on(2.0, 61));
    // NaN equals nothing, itself included, so these two are checked by key and not as whole
    // events.
    EXPECT_EQ(sequencer.events()[3].data1, 60);
    EXPECT_EQ(sequencer.events()[4].data1, 63);
    RecordingMidiCommandSink sink;
    // The limit is above each finite beat here, so the three numbered events are sent and the two
    // NaN ones stay behind.
    sequencer.flush_through(sink, 1e300);
    EXPECT_EQ(sink.commands.size(), 3u);
}

TEST(MidiSequencer, SeekChasesHeldNotesOnly) {
    // Key 60 held from beat 1 to beat 3 with velocity 90.
    const std::vector<ScheduledEvent> events{on(1.0, 60, 90), cc(1.5, 7, 64), program(1.5, 9), off(3.0, 60)};
    struct Case {
        double beat;
        std::vector<ScheduledEvent> pending;
    };
    const Case cases[] = {
        {1.0, {}}, // the note-on is not before beat 1
        {2.0, {on(2.0, 60, 90)}},
        {3.0, {on(3.0, 60, 90)}}, // the note-off is not before beat 3
        {4.0, {}},
    };
    for (const Case& c : cases) {
        Sequencer sequencer;
        sequencer.rebuild_from_events(with_ports(events), 0.0);
        // A held note comes back as its own note-on moved to the sought beat, with its velocity of
        // 90 kept.
        sequencer.seek(c.beat);
        EXPECT_EQ(std::vector<ScheduledEvent>(sequencer.pending().begin(), sequencer.pending().end()), c.pending)
            << c.beat;
        EXPECT_TRUE(sequencer.ringing().empty()) << "chased notes sound only once sent";
    }

    // At beat 3 the next flush strikes the chased note, then sends its note-off;
    // the controller and program before the position are not re-sent.
    Sequencer sequencer;
    sequencer.rebuild_from_events(with_ports(events), 0.0);
    sequencer.seek(3.0);
    RecordingMidiCommandSink sink;
    sequencer.flush_through(sink, 3.0);
    // The pending strike must go out before the events of the same beat; the other way round, the
    // note-off would come first and the note would ring on.
    EXPECT_EQ(sent(sink), (std::vector<Sent>{bytes(0x90, 60, 90), bytes(0x80, 60, 0)}));
    EXPECT_TRUE(sequencer.ringing().empty());
    EXPECT_TRUE(sequencer.pending().empty());
}

TEST(MidiSequencer, ChaseKeepsOneNoteOnPerHeldStrike) {
    struct Case {
        const char* name;
        std::vector<ScheduledEvent> events;
        std::vector<ScheduledEvent> chased;
    };
    const Case cases[] = {
        {"struck twice, released once: the first strike's velocity",
         {on(0.0, 60, 80), on(1.0, 60, 100), off(2.0, 60)},
         {on(4.0, 60, 80)}},
        {"struck twice, never released: two note-ons", {on(0.0, 60, 100), on(1.0, 60, 80)},
         {on(4.0, 60, 80), on(4.0, 60, 100)}},
        {"a velocity-0 note-on releases", {on(0.0, 60, 80), on(1.0, 60, 0)}, {}},
        {"sorted by channel, then key, then velocity",
         {on(0.0, 64, 10, 1), on(0.0, 62, 20, 0), on(0.0, 60, 30, 1), on(0.0, 62, 5, 0)},
         {on(4.0, 62, 5, 0), on(4.0, 62, 20, 0), on(4.0, 60, 30, 1), on(4.0, 64, 10, 1)}},
        {"a stray note-off is ignored", {off(0.0, 60), on(1.0, 61, 50)}, {on(4.0, 61, 50)}},
    };
    for (const Case& c : cases) {
        Sequencer sequencer;
        sequencer.rebuild_from_events(with_ports(c.events), 0.0);
        // The rebuild is here to sort the events by beat; the chase reads them directly, without
        // cursor or pending notes. With strikes of 80 and 100 and one release, the strike of 80 is
        // left.
        EXPECT_EQ(chase_events_at(sequencer.events(), 4.0), c.chased) << c.name;
    }
}

TEST(MidiSequencer, FlushUntilExcludesTheLimitAndFlushThroughIncludesIt) {
    Sequencer sequencer;
    sequencer.rebuild_from_events(with_ports({on(1.0, 60), cc(2.0, 7, 5)}), 0.0);
    RecordingMidiCommandSink sink;
    sequencer.flush_until(sink, 2.0);
    EXPECT_EQ(sent(sink), std::vector<Sent>{bytes(0x90, 60, 100)});
    // Repeating the same limit sends nothing: the note-on is already behind the cursor and the
    // controller at 2.0 is still excluded.
    sequencer.flush_until(sink, 2.0);
    EXPECT_EQ(sink.commands.size(), 1u);
    sequencer.flush_through(sink, 2.0);
    EXPECT_EQ(sent(sink).back(), bytes(0xB0, 7, 5));
    EXPECT_EQ(sequencer.ringing(), (NoteKeySet{{0, 60, kEvery}}));
}

TEST(MidiSequencer, OneKeyOnTwoTargetsIsTwoNotes) {
    Sequencer sequencer;
    const std::vector<ScheduledEvent> two_ports{on(0.0, 60, 100, 2, kPortA), on(0.0, 60, 100, 2, kPortB),
                                                on(0.5, 60, 0, 2, kPortA)};
    sequencer.rebuild_from_events(with_ports(two_ports), 0.0);
    RecordingMidiCommandSink sink;
    // Stopping at 0.25 leaves the velocity-0 note-on at 0.5 unsent, so both notes still ring.
    sequencer.flush_until(sink, 0.25);
    EXPECT_EQ(sequencer.ringing().size(), 2u);
    sequencer.release_ringing(sink);
    const auto rows = sent(sink);
    ASSERT_EQ(rows.size(), 4u);
    // Each note-off goes to the target its note was struck on, with the channel kept: 0x80 | 2 is
    // 0x82.
    EXPECT_EQ(rows[2], bytes(0x82, 60, 0, "a"));
    EXPECT_EQ(rows[3], bytes(0x82, 60, 0, "b"));
    EXPECT_TRUE(sequencer.ringing().empty());

    // A velocity-0 note-on ends only the note on its own target.
    Sequencer again;
    again.rebuild_from_events(with_ports(two_ports), 0.0);
    again.flush_until(sink, 1.0);
    EXPECT_EQ(again.ringing(), (NoteKeySet{{2, 60, kPortB}}));
}

TEST(MidiSequencerDeathTest, AnEventNamingNoPortOfTheTableStops) {
    Sequencer sequencer;
    // The table has one entry, so index 1 is out of range and the rebuild itself stops the
    // program. The statement runs in a child process, so the test program carries on.
    EXPECT_DEATH(sequencer.rebuild_from_events({{std::nullopt}, {on(0.0, 60, 100, 0, 1)}}, 0.0),
                 "sequencer event names a port outside its table");
}

TEST(MidiSequencer, ReleaseExceptForgetsKeptNotesWithoutNoteOffs) {
    Sequencer sequencer;
    sequencer.rebuild_from_events(with_ports({on(0.0, 60), on(0.0, 62), on(0.0, 64)}), 0.0);
    RecordingMidiCommandSink sink;
    sequencer.flush_until(sink, 1.0);
    sink.commands.clear();
    // Key 62 gets no note-off and still leaves the ringing set, so a later release would not end
    // it. A caller should keep only notes that are about to be struck again.
    sequencer.release_ringing_except({{0, 62, kEvery}}, sink);
    EXPECT_EQ(sent(sink), (std::vector<Sent>{bytes(0x80, 60, 0), bytes(0x80, 64, 0)}));
    EXPECT_TRUE(sequencer.ringing().empty());
}

TEST(MidiSequencer, RebuildSendsNothingForSoundingNotes) {
    Sequencer sequencer;
    sequencer.rebuild_from_events(with_ports({on(0.0, 60)}), 0.0);
    RecordingMidiCommandSink sink;
    sequencer.flush_until(sink, 1.0);
    // Key 60 is forgotten without a note-off, so a caller that wants it silenced must release it
    // before rebuilding. The new key 61 started before 0.5 and is not made pending either.
    sequencer.rebuild_from_events(with_ports({on(0.0, 61)}), 0.5);
    EXPECT_EQ(sink.commands.size(), 1u);
    EXPECT_TRUE(sequencer.ringing().empty());
    EXPECT_TRUE(sequencer.pending().empty()) << "a rebuild never chases";
}

// The session's loop-wrap pattern: notes struck again right after the wrap keep
// sounding without a note-off; the others are released.
// An edit while playing: of the notes sounding at beat 2, the one the new
// events still hold across it sounds on and ends with them; the moved, the
// deleted and the one whose output moved end now; the note the new events
// hold across beat 2 that never sounded sends no note-off at its end.
TEST(MidiSequencer, ARebuildWhileSoundingReleasesWhatTheNewEventsNoLongerEnd) {
    Sequencer sequencer;
    RecordingMidiCommandSink sink;
    sequencer.rebuild_from_events(with_ports({on(0.0, 60), off(8.0, 60), on(0.0, 62), off(8.0, 62), on(0.0, 69), off(8.0, 69),
                                              on(0.0, 64, 100, 0, kPortA), off(8.0, 64, 0, kPortA)}),
                                  0.0);
    // All four notes are struck at beat 0 and their ends at beat 8 lie ahead, so all four ring
    // when the edit comes.
    sequencer.flush_through(sink, 2.0);
    sink.commands.clear();

    // The new table lists "a" first; 62 is gone, 69 re-pitched to 72, 64 moved to "b".
    sequencer.rebuild_while_sounding(
        {{"a", std::nullopt, "b"}, {on(0.0, 60, 100, 0, 1), off(6.0, 60, 0, 1), on(0.0, 72, 100, 0, 1), off(8.0, 72, 0, 1),
                                    on(0.0, 64, 100, 0, 2), off(8.0, 64, 0, 2)}},
        2.0, sink);
    // Notes are matched by target, not by table index: key 60 goes from index 0 to 1, but both
    // mean every output, so it sounds on. Key 64 is released on "a", where it was struck.
    EXPECT_EQ(sent(sink), (std::vector{bytes(0x80, 62, 0), bytes(0x80, 64, 0, "a"), bytes(0x80, 69, 0)}));
    sink.commands.clear();
    sequencer.flush_through(sink, 8.0);
    EXPECT_EQ(sent(sink), std::vector{bytes(0x80, 60, 0)}) << "neither 72 nor the moved 64 had started";
}

TEST(MidiSequencer, LoopWrapReleasesOnlyNotesNotStruckAgain) {
    Sequencer sequencer;
    sequencer.rebuild_from_events(
        with_ports({on(0.0, 60), on(0.0, 48), off(3.5, 48), on(3.0, 67), off(4.0, 60), off(4.0, 67)}), 0.0);
    RecordingMidiCommandSink sink;
    // Key 48 has ended at 3.5, while the note-offs of 60 and 67 at beat 4 lie past the loop end
    // and would not be reached.
    sequencer.flush_until(sink, 3.75);
    EXPECT_EQ(sequencer.ringing(), (NoteKeySet{{0, 60, kEvery}, {0, 67, kEvery}}));
    sink.commands.clear();

    // Wrap from the loop end 3.75 to the loop start 0 and on to 0.25.
    const double loop_start = 0.0, loop_end = 3.75, position = 0.25;
    sequencer.flush_until(sink, loop_end);
    // Gathers what will sound after the wrap: strikes from 0 up to 0.25, here 60 and 48, and notes
    // held across the loop start, here none.
    NoteKeySet keep = sequencer.note_ons_in_range(loop_start, position);
    keep.merge(sequencer.chase_keys_at(loop_start));
    // The release must come before the seek and flush; done afterwards, it would act on the notes
    // just struck. Key 67 is not in the set, so it alone gets a note-off.
    sequencer.release_ringing_except(keep, sink);
    sequencer.seek(loop_start);
    sequencer.flush_until(sink, position);
    EXPECT_EQ(sent(sink), (std::vector<Sent>{bytes(0x80, 67, 0), bytes(0x90, 60, 100), bytes(0x90, 48, 100)}));
}

} // namespace
