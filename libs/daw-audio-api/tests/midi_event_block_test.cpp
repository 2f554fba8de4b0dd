/*
 * Checks a block of timed MIDI events that are sorted by offset from the window start and held in
 * storage bounded by the capacity it was built with. Helpers build single events and ready-filled
 * blocks; the tests then validate, insert, merge, trim and copy, and compare events, window and
 * epoch with literal values. Insertion, merging and trimming also run under an allocation trap. A
 * full block makes room by rank: releases push out ordinary controllers first, and sustain when
 * none of those is left.
 */
#include "daw/audio_api/midi_event_block.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace {

using namespace daw::audio_api;
using namespace daw::audio_api::midi_block_error;
using InsertKind = MidiInsertOutcome::Kind;
using Events = std::vector<TimedMidiEvent>;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The offset comes second here but first in `off` and `on`; swapped small numbers would still
// compile.
TimedMidiEvent cc(std::uint8_t controller, std::uint32_t offset) {
    return TimedMidiEvent::control_change(0, controller, 10, offset);
}
TimedMidiEvent off(std::uint32_t offset, std::uint8_t key = 60) {
    return TimedMidiEvent::note_off(0, key, 0, offset);
}
TimedMidiEvent on(std::uint32_t offset, std::uint8_t velocity = 100, std::uint8_t key = 60) {
    return TimedMidiEvent::note_on(0, key, velocity, offset);
}

// A block whose bound is exactly `capacity`, holding `events` over [start, start + frames).
MidiEventBlock block_of(std::size_t capacity, const Events& events, std::uint64_t start = 0,
                        std::uint32_t frames = 100, std::uint64_t epoch = 0) {
    Events storage;
    // Reserving first sets the vector capacity that the block takes as its bound. `events` must
    // not hold more than `capacity` entries, or assign would grow the storage and raise the bound.
    storage.reserve(capacity);
    storage.assign(events.begin(), events.end());
    return MidiEventBlock::from_events(start, frames, std::move(storage), epoch);
}

Events events_of(const MidiEventBlock& block) { return {block.events().begin(), block.events().end()}; }

TEST(TimedMidiEvent, PitchBendIsALittleEndianSixteenBitValue) {
    // 8192 is 32 * 256 + 0, so data1 gets the low byte 0 and data2 the high byte 32. The 7-bit
    // halves of a MIDI wire message would be 0 and 64.
    const TimedMidiEvent centre = TimedMidiEvent::pitch_bend(3, 8192);
    EXPECT_EQ(centre.data1, 0);
    EXPECT_EQ(centre.data2, 32);
    EXPECT_EQ(TimedMidiEvent::pitch_bend(0, 16383).pitch_bend_value(), 16383);
}

TEST(MidiEventBlock, NewBlockIsEmptyWithOneFrame) {
    const MidiEventBlock block = MidiEventBlock::with_capacity(16);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.capacity(), 16u);
    EXPECT_EQ(block.frame_count(), 1u);
    EXPECT_EQ(block.window_start(), 0u);
    EXPECT_EQ(block.midi_epoch(), 0u);
}

TEST(MidiEventBlock, WindowValidationReportsTheFirstFailingCheck) {
    struct Case {
        std::uint64_t start;
        std::uint32_t frames;
        Events events;
        MidiEventBlockError error;
        const char* text;
    };
    // Offset 5 fails in a 5-frame window because valid offsets are 0 to 4. In the last case the
    // step from 3 to 1 is reported although 9 lies outside the window: events are checked one by
    // one, not all for range first.
    const Case cases[] = {
        {0, 0, {}, {ZeroFrameCount{}}, "ZeroFrameCount"},
        {kU64Max, 0, {}, {ZeroFrameCount{}}, "ZeroFrameCount"},
        {kU64Max, 2, {}, {WindowEndOverflow{}}, "WindowEndOverflow"},
        {0, 5, {cc(7, 0), cc(7, 5)}, {EventOutsideWindow{5, 5}}, "EventOutsideWindow {frame_offset: 5, frame_count: 5}"},
        {0, 5, {cc(7, 3), cc(7, 1)}, {EventOrder{3, 1}}, "EventOrder {previous: 3, incoming: 1}"},
        // The first failing event decides.
        {0, 5, {cc(7, 3), cc(7, 1), cc(7, 9)}, {EventOrder{3, 1}}, "EventOrder {previous: 3, incoming: 1}"},
    };
    for (const Case& c : cases) {
        const auto result = MidiEventBlock::validate_window(c.start, c.frames, c.events);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
        EXPECT_EQ(result.error().display(), c.text);
    }
    // The window end may equal the largest 64-bit value; it just must not wrap past it.
    EXPECT_TRUE(MidiEventBlock::validate_window(kU64Max - 2, 2, Events{cc(7, 0), cc(7, 1)}).has_value());
}

using MidiEventBlockDeathTest = ::testing::Test;

// Each statement runs in a child process, so its abort leaves the test program running. The
// expected text is a regular expression, hence the escaped braces.
TEST_F(MidiEventBlockDeathTest, InvalidControlThreadInputStops) {
    EXPECT_DEATH(MidiEventBlock::with_capacity(1).set_window(0, 0),
                 "MidiEventBlock::set_window received invalid input: ZeroFrameCount");
    EXPECT_DEATH(MidiEventBlock::with_capacity(1).set_window(kU64Max, 2),
                 "MidiEventBlock::set_window received invalid input: WindowEndOverflow");
    // The block is valid with 10 frames. Shrinking it to 5 strands the event at offset 5, so
    // set_window has to check the stored events as well as the new bounds.
    EXPECT_DEATH(block_of(4, {cc(7, 0), cc(7, 5)}, 0, 10).set_window(0, 5),
                 "MidiEventBlock::set_window received invalid input: EventOutsideWindow \\{frame_offset: 5, "
                 "frame_count: 5\\}");
    EXPECT_DEATH(MidiEventBlock::from_events(0, 10, Events{cc(7, 3), cc(7, 1)}, 0),
                 "MidiEventBlock::from_events received invalid input: EventOrder \\{previous: 3, incoming: 1\\}");
    EXPECT_DEATH(block_of(4, {cc(7, 4)}).push_in_order(cc(7, 3)),
                 "MidiEventBlock::push_in_order: event order violated");
    EXPECT_DEATH(block_of(4, {}, 0, 10).push_in_order(cc(7, 10)),
                 "MidiEventBlock::push_in_order: frame offset outside block");
    EXPECT_DEATH(
        {
            MidiEventBlock block = block_of(4, {cc(7, 1)});
            (void)block.try_merge_from_bounded(block);
        },
        "a block cannot merge into itself");
}

// A stored event yields only to a strictly higher class. Ordinary controllers and note-ons rank
// lowest, sustain (controller 64) above them, and releases highest: note-offs, velocity-0
// note-ons, and controllers 120 and 123. Within the lowest class present, the latest event goes
// first.
TEST(MidiEventBlock, BoundedInsertEvictsTheLatestOfTheLowestClass) {
    struct Case {
        const char* name;
        Events stored;
        TimedMidiEvent incoming;
        // Evicted and Dropped also carry the event that was lost: the displaced stored one, or the
        // incoming one itself.
        MidiInsertOutcome outcome;
        Events after;
    };
    // In the all-notes-off case no lowest-class event is stored, so the sustain at 2 goes and the
    // one at 0 stays. The incoming event, also at 0, then lands behind that remaining sustain.
    const Case cases[] = {
        {"note-off evicts the controller, not the sustain", {cc(7, 0), cc(64, 1)}, off(2),
         {InsertKind::Evicted, cc(7, 0)}, {cc(64, 1), off(2)}},
        {"a note-on has nothing below it", {cc(7, 0), cc(64, 1)}, on(2),
         {InsertKind::Dropped, on(2)}, {cc(7, 0), cc(64, 1)}},
        {"a velocity-0 note-on is a release", {cc(7, 0), cc(64, 1)}, on(2, 0),
         {InsertKind::Evicted, cc(7, 0)}, {cc(64, 1), on(2, 0)}},
        {"a second sustain is dropped when only releases and sustain remain", {off(0), cc(64, 1)}, cc(64, 2),
         {InsertKind::Dropped, cc(64, 2)}, {off(0), cc(64, 1)}},
        {"the latest class-0 event goes first", {cc(7, 0), cc(1, 1), cc(64, 2)}, off(3),
         {InsertKind::Evicted, cc(1, 1)}, {cc(7, 0), cc(64, 2), off(3)}},
        {"all-notes-off takes the place of the latest sustain", {cc(64, 0), off(1), cc(64, 2)}, cc(123, 0),
         {InsertKind::Evicted, cc(64, 2)}, {cc(64, 0), cc(123, 0), off(1)}},
        {"all-sound-off is dropped among releases", {off(0), cc(123, 1)}, cc(120, 2),
         {InsertKind::Dropped, cc(120, 2)}, {off(0), cc(123, 1)}},
        {"equal offsets go after the stored ones", {cc(1, 5), cc(2, 5)}, cc(3, 5),
         {InsertKind::Inserted, {}}, {cc(1, 5), cc(2, 5), cc(3, 5)}},
        {"an earlier offset is sorted in", {cc(1, 2), cc(2, 8)}, cc(3, 4),
         {InsertKind::Inserted, {}}, {cc(1, 2), cc(3, 4), cc(2, 8)}},
    };
    for (const Case& c : cases) {
        // Room for one more in the last two cases.
        const std::size_t capacity = c.outcome.kind == InsertKind::Inserted ? c.stored.size() + 1 : c.stored.size();
        MidiEventBlock block = block_of(capacity, c.stored);
        std::expected<MidiInsertOutcome, MidiEventBlockError> result;
        DAW_EXPECT_NO_ALLOCATION(result = block.try_insert_sorted_bounded(c.incoming));
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(*result, c.outcome) << c.name;
        EXPECT_EQ(events_of(block), c.after) << c.name;
        EXPECT_EQ(block.capacity(), capacity) << c.name;
    }
}

TEST(MidiEventBlock, BoundedInsertRefusesEventsOutsideTheWindow) {
    MidiEventBlock block = block_of(4, {cc(1, 0)}, 0, 10);
    // Offset 10 is one past the last frame, 9, and gives an error. Lack of room is an ordinary
    // outcome instead: the zero-capacity block below accepts offset 0 as inside its one-frame
    // window, then drops the event.
    EXPECT_EQ(block.try_insert_sorted_bounded(off(10)).error(), (MidiEventBlockError{EventOutsideWindow{10, 10}}));
    EXPECT_EQ(events_of(block), Events{cc(1, 0)});

    MidiEventBlock zero = MidiEventBlock::with_capacity(0);
    EXPECT_EQ(zero.try_insert_sorted_bounded(off(0))->kind, InsertKind::Dropped);
    EXPECT_TRUE(zero.empty());
}

// The windows [1000, 1100) and [1050, 1150) join to [1000, 1150), 150 frames. Offset 20 of the
// second block is sample 1070 and becomes offset 70; the first block's start does not move, so its
// offset 10 stays.
TEST(MidiEventBlock, MergeShiftsBothBlocksIntoTheUnionWindow) {
    MidiEventBlock into = block_of(8, {cc(1, 10)}, 1000, 100, 3);
    MidiEventBlock from = block_of(8, {cc(2, 20)}, 1050, 100, 7);
    std::expected<MidiMergeReport, MidiEventBlockError> report;
    DAW_EXPECT_NO_ALLOCATION(report = into.try_merge_from_bounded(from));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, (MidiMergeReport{1, 0, 0}));
    EXPECT_EQ(into.window_start(), 1000u);
    EXPECT_EQ(into.frame_count(), 150u);
    // The higher epoch wins, whichever block holds it: 7 over 3 here, 9 over 2 when the receiving
    // block is empty.
    EXPECT_EQ(into.midi_epoch(), 7u);
    EXPECT_EQ(events_of(into), (Events{cc(1, 10), cc(2, 70)}));
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(from.capacity(), 8u); // emptied, not freed
}

// The union is [495, 510), so the receiving block's start moves back by 5 and its offsets 0 and 5
// become 5 and 10. The other block already starts at 495 and keeps its offset.
TEST(MidiEventBlock, MergeOfAnEarlierBlockShiftsTheOwnEvents) {
    MidiEventBlock into = block_of(8, {cc(1, 0), cc(1, 5)}, 500, 10);
    MidiEventBlock from = block_of(8, {cc(2, 5)}, 495, 10);
    ASSERT_TRUE(into.try_merge_from_bounded(from).has_value());
    EXPECT_EQ(into.window_start(), 495u);
    EXPECT_EQ(into.frame_count(), 15u);
    // The other block's event lands after this block's event at the same offset.
    EXPECT_EQ(events_of(into), (Events{cc(1, 5), cc(2, 5), cc(1, 10)}));
}

// The window of an empty block is ignored; a true union of [1050, 1150) and [77777, 77780) would
// span 76730 frames. Its epoch still counts.
TEST(MidiEventBlock, MergeIntoAnEmptyBlockTakesTheOtherWindow) {
    MidiEventBlock into = block_of(4, {}, 77777, 3, 9);
    MidiEventBlock from = block_of(4, {cc(2, 20)}, 1050, 100, 2);
    ASSERT_TRUE(into.try_merge_from_bounded(from).has_value());
    EXPECT_EQ(into.window_start(), 1050u);
    EXPECT_EQ(into.frame_count(), 100u);
    EXPECT_EQ(into.midi_epoch(), 9u);
    EXPECT_EQ(events_of(into), Events{cc(2, 20)});
}

TEST(MidiEventBlock, FailedMergeChangesNeitherBlock) {
    struct Case {
        const char* name;
        std::uint64_t into_start;
        std::uint64_t from_start;
        std::uint32_t from_frames;
        MidiEventBlockError error;
    };
    // Both unions exceed 4294967295 frames, the largest 32-bit count: the first spans 5000000100,
    // the second 100 + 4294967295 = 4294967395. Each block's own window is valid.
    const Case cases[] = {
        {"too far apart", 0, 5'000'000'000ULL, 100, {MergedWindowTooLarge{}}},
        {"union longer than 2^32 - 1 frames", 0, 100, std::numeric_limits<std::uint32_t>::max(),
         {MergedWindowTooLarge{}}},
    };
    for (const Case& c : cases) {
        MidiEventBlock into = block_of(4, {cc(1, 10)}, c.into_start, 100, 1);
        MidiEventBlock from = block_of(4, {cc(2, 0)}, c.from_start, c.from_frames, 2);
        const auto result = into.try_merge_from_bounded(from);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(events_of(into), Events{cc(1, 10)}) << c.name;
        EXPECT_EQ(into.window_start(), c.into_start) << c.name;
        EXPECT_EQ(into.frame_count(), 100u) << c.name;
        EXPECT_EQ(into.midi_epoch(), 1u) << c.name;
        EXPECT_EQ(events_of(from), Events{cc(2, 0)}) << c.name;
    }
}

TEST(MidiEventBlock, MergeIntoAFullBlockKeepsReleasesAndCountsOutcomes) {
    MidiEventBlock into = block_of(3, {cc(1, 0), cc(2, 1), cc(64, 2)}, 0, 10);
    // off(3) takes out cc2, the later controller. The note-on is dropped although cc1 is still
    // stored, because the two rank equally; cc1 goes when controller 123 arrives.
    MidiEventBlock from = block_of(4, {off(3), on(4), cc(123, 5), off(6)}, 0, 10);
    const auto report = into.try_merge_from_bounded(from);
    ASSERT_TRUE(report.has_value());
    // off(3) and cc123 evict the two controllers; the note-on finds nothing below
    // it; the last note-off evicts the sustain.
    EXPECT_EQ(*report, (MidiMergeReport{0, 3, 1}));
    EXPECT_EQ(events_of(into), (Events{off(3), cc(123, 5), off(6)}));
}

// An event's position is window start plus offset, so a cut at 1005 keeps offset 5 and drops
// offset 0. A cut before the window, such as 0, must keep everything; an unsigned subtraction of
// the start would wrap to a huge offset and empty the block.
TEST(MidiEventBlock, RetainKeepsEventsAtOrAfterAnAbsoluteSample) {
    struct Case {
        std::uint64_t sample;
        Events kept;
    };
    const Case cases[] = {
        {0, {cc(1, 0), cc(2, 5), cc(3, 9)}},
        {1000, {cc(1, 0), cc(2, 5), cc(3, 9)}},
        {1005, {cc(2, 5), cc(3, 9)}},
        {1009, {cc(3, 9)}},
        {1010, {}},
        {kU64Max, {}},
    };
    for (const Case& c : cases) {
        MidiEventBlock block = block_of(3, {cc(1, 0), cc(2, 5), cc(3, 9)}, 1000, 10);
        DAW_EXPECT_NO_ALLOCATION(block.retain_at_or_after_absolute_sample(c.sample));
        EXPECT_EQ(events_of(block), c.kept) << c.sample;
        EXPECT_EQ(block.window_start(), 1000u);
        EXPECT_EQ(block.frame_count(), 10u);
    }
}

TEST(MidiEventBlock, CopyKeepsTheBound) {
    const MidiEventBlock original = block_of(8, {cc(1, 0)});
    MidiEventBlock copy = original;
    EXPECT_EQ(copy.capacity(), 8u);
    // One stored event plus seven inserts fills the bound of 8 exactly. A copy with room for just
    // its stored event would have to allocate or evict here.
    DAW_EXPECT_NO_ALLOCATION(for (int i = 0; i < 7; ++i) copy.try_insert_sorted_bounded(cc(2, 1)));
    EXPECT_EQ(copy.size(), 8u);
}

} // namespace
