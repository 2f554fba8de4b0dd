/*
 * These tests cover the note table and the releases a MIDI processor chain writes from it. The
 * table counts sounding notes per channel and key and remembers held pedals. Emitting releases
 * turns it into pedal-ups and note-offs and empties it, with all-off controllers as the fallback
 * when the buffer is too small. Notes that cannot be counted or released one by one are added to a
 * dropped counter.
 */
#include "daw/plugin_host/midi_processor_chain.hpp"

#include <gtest/gtest.h>

#include <daw/testing/allocation_trap.hpp>

#include <vector>

namespace {

using namespace daw::plugin_host;
using daw::audio_api::MidiEventKind;

TEST(MidiNoteTable, TracksNotesPedalsAndAllOffControllers) {
    std::atomic<std::uint64_t> dropped{0};
    MidiNoteTable table;
    // Key 60 goes up twice and down once, which leaves 1. The note-off on channel 3 has no note to
    // end, yet tracking it still succeeds.
    for (const auto& event : {TimedMidiEvent::note_on(0, 60, 100), TimedMidiEvent::note_on(0, 60, 100),
                              TimedMidiEvent::note_on(0, 60, 0), TimedMidiEvent::note_on(200, 250, 1),
                              TimedMidiEvent::note_off(3, 10), TimedMidiEvent::control_change(1, 64, 64),
                              TimedMidiEvent::control_change(2, 64, 127), TimedMidiEvent::note_on(2, 5, 9)}) {
        EXPECT_TRUE(table.track(event));
    }
    EXPECT_EQ(table.notes[0][60], 1);     // velocity 0 is a note-off
    EXPECT_EQ(table.notes[15][127], 1);   // out-of-range channel and key clamp
    EXPECT_EQ(table.notes[3][10], 0);     // never below zero
    EXPECT_TRUE(table.sustain[1]);

    // A pedal value of 64 counts as down, as channel 1 showed above, and 63 as up.
    EXPECT_TRUE(table.track(TimedMidiEvent::control_change(1, 64, 63)));
    EXPECT_FALSE(table.sustain[1]);
    EXPECT_TRUE(table.track(TimedMidiEvent::control_change(2, 123, 0)));
    EXPECT_EQ(table.notes[2][5], 0);
    EXPECT_TRUE(table.sustain[2]); // all-notes-off keeps the pedal
    EXPECT_TRUE(table.track(TimedMidiEvent::control_change(2, 120, 0)));
    EXPECT_FALSE(table.sustain[2]);

    table.notes[4][1] = kMaxNoteCount;
    // At the maximum, track returns false and leaves the count as it is instead of wrapping round.
    EXPECT_FALSE(table.track(TimedMidiEvent::note_on(4, 1, 1)));
    EXPECT_EQ(table.notes[4][1], kMaxNoteCount);

    MidiNoteTable sum;
    sum.notes[4][1] = 2;
    sum.absorb(table, dropped); // overflows: saturates and counts the absorbed notes as lost
    EXPECT_EQ(sum.notes[4][1], kMaxNoteCount);
    EXPECT_EQ(sum.notes[0][60], 1);
    // The whole absorbed count for the key is added, not just the 2 that exceed the maximum. Keys
    // that fit, such as 60 on channel 0, add nothing.
    EXPECT_EQ(dropped.load(), kMaxNoteCount);
}

// Takes the table by reference because emitting empties it. The events are copied into a vector
// only after the realtime section has closed, since that allocates.
std::vector<TimedMidiEvent> emit(MidiNoteTable& table, std::atomic<std::uint64_t>& dropped, std::uint32_t frames = 64) {
    FixedMidiEventBuffer buffer;
    {
        daw::testing::RealtimeSection realtime;
        MidiProcessorChain::emit_owned_releases(table, frames, buffer, dropped);
    }
    EXPECT_EQ(daw::testing::realtime_violations(), 0u);
    return {buffer.events().begin(), buffer.events().end()};
}

TEST(OwnedReleases, PedalsThenNoteOffsChannelByChannel) {
    std::atomic<std::uint64_t> dropped{0};
    MidiNoteTable table;
    table.notes[3][70] = 2;
    table.notes[1][20] = 1;
    table.sustain[3] = true;
    // A block of zero frames has no position to place an event at, so nothing is written and the
    // table stays as it was.
    EXPECT_EQ(emit(table, dropped, 0), std::vector<TimedMidiEvent>{});
    EXPECT_FALSE(table.empty()); // nothing owed is forgotten in an empty block

    // Channel 3's pedal comes before channel 1's note-off: pedals of all channels go first, and
    // only then the notes by channel.
    EXPECT_EQ(emit(table, dropped), (std::vector{TimedMidiEvent::control_change(3, 64, 0), TimedMidiEvent::note_off(1, 20),
                                                 TimedMidiEvent::note_off(3, 70), TimedMidiEvent::note_off(3, 70)}));
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(dropped.load(), 0u);
}

TEST(OwnedReleases, OverflowFallsBackToAllOffControllers) {
    std::atomic<std::uint64_t> dropped{0};
    MidiNoteTable table;
    for (std::size_t key = 0; key < 100; ++key) table.notes[5][key] = 50; // 5000 notes
    table.sustain[5] = true;
    const auto out = emit(table, dropped);

    // One pedal-up, 4093 note-offs and two controllers fill the buffer with 4096 events. Room for
    // the two controllers is kept back, so they fit even when the notes do not.
    ASSERT_EQ(out.size(), 1u + 4093u + 2u);
    EXPECT_EQ(out.front(), TimedMidiEvent::control_change(5, 64, 0));
    for (std::size_t i = 1; i <= 4093; ++i) ASSERT_TRUE(out[i].is_note_off() && out[i].channel == 5) << i;
    EXPECT_EQ(out[4093].data1, 81); // 4093 = 81 keys x 50 + 43
    EXPECT_EQ(out[4094], TimedMidiEvent::control_change(5, 123, 0));
    EXPECT_EQ(out[4095], TimedMidiEvent::control_change(5, 120, 0));
    // 5000 notes less the 4093 released singly leaves 907. They count as dropped although the
    // controllers silence them, and the table is emptied all the same.
    EXPECT_EQ(dropped.load(), 907u);
    EXPECT_TRUE(table.empty());
}

} // namespace
