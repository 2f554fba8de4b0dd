/*
 * These tests cover the bookkeeping of what an instrument is still holding and the releases needed
 * to silence it. Delivered events update a note table, and a separate call turns the table into
 * note-offs and controllers in a fixed-size buffer. Writing releases leaves the table alone; only
 * feeding them back as delivered events settles it. The order therefore is update, push, then
 * update with what was really delivered.
 */
#include "daw/plugin_host/instrument_note_ownership.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace daw::plugin_host;
using daw::audio_api::FixedMidiEventBuffer;
using daw::audio_api::TimedMidiEvent;

// Result of one push: whether everything owed fitted, and a copy of the buffer's events, including
// those that were in it beforehand.
struct Pushed {
    bool complete = false;
    std::vector<TimedMidiEvent> events;
};

// The buffer is taken by value, so a caller can pass a prefilled one and keep its own unchanged.
Pushed push(const MidiNoteTable& owned, FixedMidiEventBuffer buffer = {}) {
    Pushed out;
    {
        // The section closes before the events are copied out, since filling the vector allocates.
        daw::testing::RealtimeSection realtime;
        out.complete = push_direct_instrument_releases(buffer, owned);
    }
    EXPECT_EQ(daw::testing::realtime_violations(), 0u);
    out.events.assign(buffer.events().begin(), buffer.events().end());
    return out;
}

TEST(InstrumentNoteOwnership, DeliveredReleasesSettleWhatTheInstrumentHolds) {
    MidiNoteTable owned;
    const std::vector delivered = {TimedMidiEvent::note_on(0, 60, 100), TimedMidiEvent::note_on(0, 60, 100),
                                   TimedMidiEvent::note_on(9, 36, 80), TimedMidiEvent::control_change(9, 64, 100),
                                   TimedMidiEvent::control_change(4, 64, 64), TimedMidiEvent::note_on(4, 1, 1),
                                   TimedMidiEvent::control_change(4, 123, 0)}; // keeps channel 4's pedal
    update_instrument_ownership(owned, delivered);

    // Pedals come first, lowest channel first, then the note-offs. Key 60 was struck twice and so
    // is released twice. Channel 4 owes only its pedal, because controller 123 has already ended
    // its note.
    const Pushed releases = push(owned);
    EXPECT_TRUE(releases.complete);
    EXPECT_EQ(releases.events, (std::vector{TimedMidiEvent::control_change(4, 64, 0), TimedMidiEvent::control_change(9, 64, 0),
                                            TimedMidiEvent::note_off(0, 60), TimedMidiEvent::note_off(0, 60),
                                            TimedMidiEvent::note_off(9, 36)}));
    EXPECT_FALSE(owned.empty()); // writing releases does not forget them

    update_instrument_ownership(owned, releases.events);
    EXPECT_TRUE(owned.empty());
    EXPECT_TRUE(push(owned).events.empty());
}

// Controller 120 clears the pedal as well as the notes, unlike 123 in the test above.
TEST(InstrumentNoteOwnership, AllSoundOffClearsNotesAndPedal) {
    MidiNoteTable owned;
    const std::vector delivered = {TimedMidiEvent::note_on(2, 50, 1), TimedMidiEvent::control_change(2, 64, 127),
                                   TimedMidiEvent::control_change(2, 120, 0)};
    update_instrument_ownership(owned, delivered);
    EXPECT_TRUE(owned.empty());
}

TEST(InstrumentNoteOwnership, BeyondTheLimitEveryChannelGetsControllers) {
    MidiNoteTable owned;
    // 81 keys of 50 notes make 4050, just over the limit of 4048. The releases then switch to
    // three controllers on each of 16 channels, 48 events in all, though only channel 0 holds
    // notes. That still counts as complete.
    for (std::size_t key = 0; key < 81; ++key) owned.notes[0][key] = 50; // 4050 notes
    const Pushed releases = push(owned);
    EXPECT_TRUE(releases.complete);
    ASSERT_EQ(releases.events.size(), 48u);
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(releases.events[channel * 3u], TimedMidiEvent::control_change(channel, 64, 0));
        EXPECT_EQ(releases.events[channel * 3u + 1], TimedMidiEvent::control_change(channel, 123, 0));
        EXPECT_EQ(releases.events[channel * 3u + 2], TimedMidiEvent::control_change(channel, 120, 0));
    }

    owned.notes[0].fill(0);
    // 80 keys of 50 make 4000, and the 48 on key 80 bring the total exactly to the limit.
    for (std::size_t key = 0; key < 80; ++key) owned.notes[0][key] = 50;
    owned.notes[0][80] = 48; // exactly 4048: still note by note
    EXPECT_EQ(push(owned).events.size(), 4048u);
}

// One owed note and no room left: the caller has to learn from the result that the instrument may
// still be sounding.
TEST(InstrumentNoteOwnership, BufferFullOfReleasesReportsIncomplete) {
    FixedMidiEventBuffer full;
    for (std::size_t i = 0; i < daw::audio_api::kFixedMidiEventCapacity; ++i) {
        (void)full.try_push_in_order_reported(TimedMidiEvent::note_off(1, 1));
    }
    MidiNoteTable owned;
    owned.notes[3][3] = 1;
    EXPECT_FALSE(push(owned, full).complete);
}

} // namespace
