/*
 * Tests how automation is compiled into an ordered snapshot and handed out window by window. The
 * helpers let a test write events with their targets spelled out; these are turned into a target
 * table with indexed events, compiled, run through a scheduler and translated back for comparison.
 * The remaining tests drive the scheduler directly to pin its window bounds, cursor and
 * full-buffer behaviour, and the last one checks how values map to pan and gain.
 */
#include "daw/scheduler/automation_scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace daw::scheduler;
using daw::core::AudioSourceId;
using daw::core::PluginSlotKind;
namespace target = daw::scheduler::automation_target;

// An event with its target spelled out, as the tests write them.
struct AutomationRow {
    // Held by value where a compiled event holds an index, so rows compare without regard to table
    // layout.
    CompiledAutomationTarget target;
    std::uint64_t sample = 0;
    float value = 0.0f;
    friend bool operator==(const AutomationRow&, const AutomationRow&) = default;
};

AutomationRow gain(std::uint64_t sample, std::uint64_t source = 5000, float value = 0.5f) {
    return {target::TrackGain{AudioSourceId{source}, "t"}, sample, value};
}
AutomationRow pan(std::uint64_t sample, std::uint64_t source = 5000) {
    return {target::TrackPan{AudioSourceId{source}, "t"}, sample, 0.5f};
}
AutomationRow param(std::uint64_t sample, std::uint64_t source, PluginSlotKind slot, std::uint32_t id = 1) {
    return {target::PluginParameter{AudioSourceId{source}, slot, id}, sample, 0.25f};
}

// Each distinct target once, in order of first use.
CompiledAutomation automation_of(const std::vector<AutomationRow>& rows) {
    CompiledAutomation automation;
    for (const AutomationRow& row : rows) {
        const auto it = std::find(automation.targets.begin(), automation.targets.end(), row.target);
        // For a target not found, the distance to the end is the slot the push_back below fills:
        // with one target in the table, a new one gets index 1.
        const auto index = static_cast<std::uint32_t>(it - automation.targets.begin());
        if (it == automation.targets.end()) automation.targets.push_back(row.target);
        automation.events.push_back({row.sample, index, row.value});
    }
    return automation;
}
// Every event of the snapshot in the order a scheduler hands them out.
std::vector<AutomationRow> handed_out(AutomationScheduleSnapshot snapshot) {
    AutomationScheduler scheduler;
    scheduler.rebuild_from_snapshot(std::move(snapshot), 0);
    ScheduledEventBuffer<CompiledAutomationEvent> buffer(1024);
    // The window runs from 0 to the largest sample, so one call hands out the lot, provided the
    // rows fit the buffer's 1024 entries; a full buffer would cut the result short.
    scheduler.schedule_into({0, ~0ULL}, buffer);
    std::vector<AutomationRow> rows;
    for (const auto& item : buffer.items()) {
        // The index is resolved through the scheduler's own table, so the test does not depend on
        // how that table is ordered.
        rows.push_back({scheduler.targets()[item.payload.target], item.payload.sample, item.payload.value});
    }
    return rows;
}
AutomationScheduleSnapshot snapshot_of(const std::vector<AutomationRow>& rows,
                                       const DelayCompensationSource& delays = NoDelayCompensation{}) {
    return AutomationScheduleSnapshot::compile(automation_of(rows), delays);
}

TEST(AutomationSchedule, CompileMovesOnlyPluginParametersEarlier) {
    SourceDelayMap delays;
    delays.delays[AudioSourceId{7000}] = 480;
    // The gain's source has a delay as well, which shows that the kind of target decides and not
    // the source alone.
    delays.delays[AudioSourceId{5000}] = 480;
    const std::vector<AutomationRow> events{param(100, 7000, PluginSlotKind::instrument()), gain(100),
                                  param(1000, 7000, PluginSlotKind::instrument()),
                                  param(100, 9000, PluginSlotKind::instrument())};
    const auto snapshot = snapshot_of(events, delays);
    // The delay of 480 moves the parameter event at 1000 to 520, and the one at 100 stops at 0
    // instead of going negative. Source 9000 has no delay entry and stays at 100, behind the gain
    // on the same sample.
    const std::vector<AutomationRow> expected{param(0, 7000, PluginSlotKind::instrument()), gain(100),
                                    param(100, 9000, PluginSlotKind::instrument()),
                                    param(520, 7000, PluginSlotKind::instrument())};
    EXPECT_EQ(handed_out(snapshot), expected);
}

TEST(AutomationSchedule, OrderAtOneSampleIsGainPanThenParametersBySlot) {
    // Listed out of order on purpose, with traps for each key: the pan has the lowest source yet
    // follows the gains, and the gain at sample 9 has the highest source yet comes first.
    const std::vector<AutomationRow> shuffled{
        param(10, 6000, PluginSlotKind::effect(0)),
        param(10, 6000, PluginSlotKind::midi_processor(15)),
        param(10, 6000, PluginSlotKind::instrument(), 9),
        param(10, 6000, PluginSlotKind::instrument(), 2),
        param(10, 5000, PluginSlotKind::effect(3)),
        pan(10, 1),
        gain(10, 9000),
        gain(10, 100),
        param(10, 6000, PluginSlotKind::midi_processor(0)),
        gain(9, 99999),
    };
    const auto snapshot = snapshot_of(shuffled);
    // For parameters the source outranks the slot, so effect 3 of source 5000 precedes the
    // instrument of source 6000. Within one slot the lower parameter id, 2, goes before 9.
    const std::vector<AutomationRow> expected{
        gain(9, 99999),
        gain(10, 100),
        gain(10, 9000),
        pan(10, 1),
        param(10, 5000, PluginSlotKind::effect(3)),
        param(10, 6000, PluginSlotKind::instrument(), 2),
        param(10, 6000, PluginSlotKind::instrument(), 9),
        param(10, 6000, PluginSlotKind::midi_processor(0)),
        param(10, 6000, PluginSlotKind::midi_processor(15)), // rank 16 stays below the first effect (17)
        param(10, 6000, PluginSlotKind::effect(0)),
    };
    EXPECT_EQ(handed_out(snapshot), expected);
}

TEST(AutomationSchedule, EventsEqualInEveryKeyKeepTheirOrder) {
    const AutomationRow first = gain(10, 5000, 0.1f);
    // Differs from `first` in the track name, which makes it a separate entry in the table
    // although the sort order treats both targets as equivalent.
    const AutomationRow second{target::TrackGain{AudioSourceId{5000}, "another track"}, 10, 0.9f};
    EXPECT_EQ(compare_automation_targets(first.target, second.target), std::weak_ordering::equivalent);
    const auto snapshot = snapshot_of({second, first, {first.target, 10, 0.3f}});
    const std::vector<std::uint32_t> ranks = automation_target_ranks(snapshot.automation.targets);
    EXPECT_EQ(ranks[0], ranks[1]);
    // Equal in sort order: by their place in the table; one target's events as listed.
    EXPECT_EQ(handed_out(snapshot), (std::vector<AutomationRow>{second, first, {first.target, 10, 0.3f}}));
}

// An event's own sample beside its frame offset within the window, so that a late event shows both
// its original time and where it landed.
struct Scheduled {
    std::uint64_t sample;
    std::uint32_t offset;
    friend bool operator==(const Scheduled&, const Scheduled&) = default;
};
std::vector<Scheduled> offsets(const ScheduledEventBuffer<CompiledAutomationEvent>& buffer) {
    std::vector<Scheduled> rows;
    for (const auto& item : buffer.items()) {
        // Checked for each item in every test that uses this helper: the buffer entry carries the
        // event's sample unchanged, even when the event is late.
        EXPECT_EQ(item.payload.sample, item.sample);
        rows.push_back({item.sample, item.offset});
    }
    return rows;
}

TEST(AutomationScheduler, WindowOffsetsAndLeftOverEvents) {
    AutomationScheduler scheduler;
    scheduler.rebuild_from_snapshot(snapshot_of({gain(900), gain(1000), gain(1511), gain(1512)}), 0);
    ScheduledEventBuffer<CompiledAutomationEvent> buffer(16);
    scheduler.schedule_into({1000, 1512}, buffer);
    // The event at 900 is overdue and lands on offset 0 with its sample kept. 1511 - 1000 gives
    // 511, the last frame, and 1512 is left over because the end is exclusive.
    EXPECT_EQ(offsets(buffer), (std::vector<Scheduled>{{900, 0}, {1000, 0}, {1511, 511}}));
    buffer.clear();
    scheduler.schedule_into({1512, 2024}, buffer);
    EXPECT_EQ(offsets(buffer), (std::vector<Scheduled>{{1512, 0}}));
}

// An empty window still drains what is overdue, and the event at 100, right on its end, stays.
TEST(AutomationScheduler, WindowWithoutFramesHandsOutEverythingBeforeItsEndAtOffsetZero) {
    AutomationScheduler scheduler;
    scheduler.rebuild_from_snapshot(snapshot_of({gain(10), gain(50), gain(99), gain(100)}), 0);
    ScheduledEventBuffer<CompiledAutomationEvent> buffer(16);
    scheduler.schedule_into({100, 100}, buffer);
    EXPECT_EQ(offsets(buffer), (std::vector<Scheduled>{{10, 0}, {50, 0}, {99, 0}}));
    buffer.clear();
    // The event at 100 is still waiting, but it is not before the end of 100, so nothing comes out
    // although the window's start lies past it.
    scheduler.schedule_into({200, 100}, buffer); // end below start
    EXPECT_TRUE(buffer.items().empty());
}

// The cursor must stop at the first event that found no room. Repeating the same window after a
// clear then yields that event, at offset 3, and no other.
TEST(AutomationScheduler, FullBufferStopsWithoutSkippingAnEvent) {
    AutomationScheduler scheduler;
    scheduler.rebuild_from_snapshot(snapshot_of({gain(0), gain(1), gain(2), gain(3)}), 0);
    ScheduledEventBuffer<CompiledAutomationEvent> buffer(3);
    scheduler.schedule_into({0, 100}, buffer);
    EXPECT_EQ(buffer.items().size(), 3u);
    EXPECT_EQ(scheduler.cursor(), 3u);
    buffer.clear();
    scheduler.schedule_into({0, 100}, buffer);
    EXPECT_EQ(offsets(buffer), (std::vector<Scheduled>{{3, 3}}));
}

// Three targets have to come out merged by sample as 0, 5, 10, 20, 30, not one target after
// another.
TEST(AutomationScheduler, TargetsInterleaveBySampleAcrossWindowsAndAFullBuffer) {
    AutomationScheduler scheduler;
    scheduler.rebuild_from_snapshot(
        snapshot_of({gain(0), gain(20), pan(10), pan(30), param(5, 1, PluginSlotKind::instrument())}), 0);
    ScheduledEventBuffer<CompiledAutomationEvent> buffer(3);
    // The event at 20 is due in this window too, but the three slots are already taken.
    scheduler.schedule_into({0, 25}, buffer);
    EXPECT_EQ(offsets(buffer), (std::vector<Scheduled>{{0, 0}, {5, 5}, {10, 10}}));
    EXPECT_EQ(scheduler.cursor(), 3u);
    buffer.clear();
    scheduler.schedule_into({25, 50}, buffer);
    // The held-back event at 20 now lies before the window and goes to offset 0, while 30 - 25
    // gives 5.
    EXPECT_EQ(offsets(buffer), (std::vector<Scheduled>{{20, 0}, {30, 5}})) << "the event the full buffer held back";
    EXPECT_EQ(scheduler.cursor(), 5u);
    const CompiledAutomationTarget pan_target = pan(0).target;
    // The second item is the pan event at 30, so its index has to lead back to the pan target.
    EXPECT_EQ(scheduler.targets()[buffer.items()[1].payload.target], pan_target);
}

TEST(AutomationScheduleDeathTest, AnEventNamingNoTargetOfTheTableStops) {
    CompiledAutomation automation = automation_of({gain(0)});
    // Index 7 in a table of one target; compiling must stop the process with the message below
    // instead of reading past the table.
    automation.events.push_back({1, 7, 0.5f});
    EXPECT_DEATH((void)AutomationScheduleSnapshot::compile(std::move(automation), NoDelayCompensation{}),
                 "automation event names a target outside its table");
}

TEST(AutomationScheduler, SeekFindsTheFirstEventAtOrAfterTheSample) {
    AutomationScheduler scheduler;
    scheduler.rebuild_from_snapshot(snapshot_of({gain(10), gain(20), gain(20), gain(30)}), 20);
    // A rebuild positions the cursor like a seek: for sample 20 it stops at the first of the two
    // events there, index 1.
    EXPECT_EQ(scheduler.cursor(), 1u);
    scheduler.seek_sample(21);
    // Just past the pair at 20, the next event is the one at 30, index 3.
    EXPECT_EQ(scheduler.cursor(), 3u);
    scheduler.seek_sample(0);
    EXPECT_EQ(scheduler.cursor(), 0u);
    scheduler.seek_sample(~0ULL);
    // Beyond the last event the cursor equals the event count.
    EXPECT_EQ(scheduler.cursor(), 4u);
}

TEST(AutomationValueMaps, PanAndGain) {
    struct Case {
        float value;
        float pan;
        float gain_db;
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Values outside 0 to 1 act like the nearest end. Pan runs from -1 to 1 with 0.5 in the
    // centre, and a gain value of 0 is full silence, minus infinity decibels, not merely a low
    // level.
    const Case cases[] = {
        {-0.5f, -1.0f, -kInf}, {0.0f, -1.0f, -kInf}, {0.5f, 0.0f, -27.0f},
        {1.0f, 1.0f, 6.0f},    {2.0f, 1.0f, 6.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(automation_pan(c.value), c.pan) << c.value;
        EXPECT_EQ(automation_gain_db(c.value), c.gain_db) << c.value;
    }
    // Kept out of the table because only the gain result is pinned for NaN: it must be silence,
    // not a NaN passed on.
    EXPECT_EQ(automation_gain_db(std::numeric_limits<float>::quiet_NaN()), -kInf);
}

} // namespace
