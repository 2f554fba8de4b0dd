/*
 * Tests what a fixed-capacity MIDI buffer does when it is full, and how it orders events by frame
 * offset. When there is no free slot an incoming event may push out one of a lower class, and the
 * outcome names the event that was lost. The pushes under test are wrapped in an allocation trap,
 * since they may not touch the heap.
 */
#include "daw/audio_api/fixed_midi_event_buffer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace {

using namespace daw::audio_api;
using BufferKind = MidiBufferOutcome::Kind;

TimedMidiEvent buffered_cc(std::uint8_t controller, std::uint32_t offset) {
    return TimedMidiEvent::control_change(1, controller, 0, offset);
}
TimedMidiEvent buffered_off(std::uint32_t offset) { return TimedMidiEvent::note_off(0, 60, 0, offset); }

// A full buffer: `fill` at every offset but the last slot, which holds `last`.
FixedMidiEventBuffer full_buffer(TimedMidiEvent fill, TimedMidiEvent last) {
    // The fill events take offsets 0 to capacity - 2, while `last` keeps its own. It ends up at
    // the back only if its offset is not below those of the fill.
    FixedMidiEventBuffer buffer;
    for (std::size_t i = 0; i + 1 < kFixedMidiEventCapacity; ++i) {
        fill.frame_offset = static_cast<std::uint32_t>(i);
        buffer.try_push_in_order_reported(fill);
    }
    buffer.try_push_in_order_reported(last);
    return buffer;
}

TEST(FixedMidiEventBuffer, FullBufferKeepsReleasesAndSustain) {
    struct Case {
        const char* name;
        TimedMidiEvent fill;
        TimedMidiEvent last;
        TimedMidiEvent incoming;
        MidiBufferOutcome outcome;
    };
    // Three ranks show here: controllers 7 and 10 go first, then sustain (64), while note-offs and
    // controllers 120 and 123 stay. In the first case the one controller 7 event gives way
    // although the sustain events outnumber it. An incoming event that finds nothing of a lower
    // rank is dropped itself.
    const Case cases[] = {
        {"all-sound-off evicts the latest class-0 event", buffered_cc(64, 0), buffered_cc(7, 5000), buffered_cc(120, 6000),
         {BufferKind::Evicted, buffered_cc(7, 5000)}},
        {"without class-0 events the latest sustain goes", buffered_off(0), buffered_cc(64, 5000), buffered_cc(120, 6000),
         {BufferKind::Evicted, buffered_cc(64, 5000)}},
        {"among releases only, all-sound-off is dropped", buffered_off(0), buffered_cc(123, 5000), buffered_cc(120, 6000),
         {BufferKind::Dropped, {}}},
        {"a class-0 event is dropped at once", buffered_cc(7, 0), buffered_cc(7, 5000), buffered_cc(10, 6000), {BufferKind::Dropped, {}}},
    };
    for (const Case& c : cases) {
        FixedMidiEventBuffer buffer = full_buffer(c.fill, c.last);
        ASSERT_TRUE(buffer.full());
        MidiBufferOutcome outcome;
        DAW_EXPECT_NO_ALLOCATION(outcome = buffer.try_push_in_order_reported(c.incoming));
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(buffer.size(), kFixedMidiEventCapacity) << c.name;
        const bool stored = outcome.kind != BufferKind::Dropped;
        // Offset 6000 lies after the 5000 of `last`, so an incoming event that was stored is at
        // the back.
        EXPECT_EQ(buffer.events().back() == c.incoming, stored) << c.name;
    }
}

TEST(FixedMidiEventBuffer, OutOfOrderEventsAreSortedIn) {
    FixedMidiEventBuffer buffer;
    DAW_EXPECT_NO_ALLOCATION({
        buffer.try_push_in_order_reported(buffered_cc(1, 10));
        buffer.try_push_in_order_reported(buffered_cc(2, 20));
        buffer.try_push_in_order_reported(buffered_cc(3, 10));
        buffer.try_push_in_order_reported(buffered_cc(4, 0));
    });
    // Events 1 and 3 share offset 10 and keep their order of arrival; event 4 came last but moves
    // to the front.
    const std::vector<TimedMidiEvent> expected{buffered_cc(4, 0), buffered_cc(1, 10), buffered_cc(3, 10), buffered_cc(2, 20)};
    EXPECT_EQ(std::vector<TimedMidiEvent>(buffer.events().begin(), buffer.events().end()), expected);
}

TEST(FixedMidiEventBuffer, MakeRoomFreesASlotWithoutStoring) {
    FixedMidiEventBuffer almost;
    for (std::uint32_t i = 0; i + 1 < kFixedMidiEventCapacity; ++i) almost.try_push_in_order_reported(buffered_cc(7, i));
    // One slot is already free, so Stored here means that room exists: nothing is evicted or
    // added.
    EXPECT_EQ(almost.make_room_for_release_safety(buffered_off(9000)).kind, BufferKind::Stored);
    EXPECT_EQ(almost.size(), kFixedMidiEventCapacity - 1);

    FixedMidiEventBuffer buffer = full_buffer(buffered_cc(64, 0), buffered_cc(7, 5000));
    MidiBufferOutcome outcome;
    DAW_EXPECT_NO_ALLOCATION(outcome = buffer.make_room_for_release_safety(buffered_off(9000)));
    EXPECT_EQ(outcome, (MidiBufferOutcome{BufferKind::Evicted, buffered_cc(7, 5000)}));
    EXPECT_EQ(buffer.size(), kFixedMidiEventCapacity - 1);
    // The eviction above left a free slot, so even a controller 7 event now finds room.
    EXPECT_EQ(buffer.make_room_for_release_safety(buffered_cc(7, 9000)).kind, BufferKind::Stored);

    FixedMidiEventBuffer releases = full_buffer(buffered_off(0), buffered_off(1));
    // A note-off does not push out other note-offs, nor, in the line after, one plain controller
    // another.
    EXPECT_EQ(releases.make_room_for_release_safety(buffered_off(2)).kind, BufferKind::Dropped);
    EXPECT_EQ(full_buffer(buffered_cc(1, 0), buffered_cc(1, 1)).make_room_for_release_safety(buffered_cc(2, 2)).kind, BufferKind::Dropped);
}

TEST(FixedMidiEventBuffer, CopyReservesEverySlot) {
    FixedMidiEventBuffer original;
    original.try_push_in_order_reported(buffered_cc(1, 0));
    FixedMidiEventBuffer copy = original;
    // The copy holds one event and takes the rest up to capacity. Room for one event alone would
    // force it to grow inside the trap.
    DAW_EXPECT_NO_ALLOCATION(
        for (std::uint32_t i = 1; i < kFixedMidiEventCapacity; ++i) copy.try_push_in_order_reported(buffered_cc(1, i)));
    EXPECT_TRUE(copy.full());
}

} // namespace
