/*
 * Plays compiled automation into sample windows by merging one sorted run of events per target.
 * Compiling groups the events by target and moves plug-in parameter events earlier by their
 * source's delay; a rebuild then finds each target's run and seeks. The heap of pending entries
 * holds the next event of each unfinished target, and scheduling takes from its front, so cursors,
 * heap and passed count have to change together.
 */
#include "daw/scheduler/automation_scheduler.hpp"

#include <algorithm>
#include <limits>

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/gain_taper.hpp"

namespace daw::scheduler {

AutomationScheduleSnapshot AutomationScheduleSnapshot::compile(CompiledAutomation automation,
                                                               const DelayCompensationSource& delay_source) {
    std::vector<CompiledAutomationEvent>& events = automation.events;
    // Target indices are checked first because the steps below, and the cursors later, use them as
    // subscripts without a check.
    for (const CompiledAutomationEvent& e : events) {
        if (e.target >= automation.targets.size()) {
            core::fatal_invariant("automation event names a target outside its table");
        }
    }
    const auto by_target = [](const CompiledAutomationEvent& a, const CompiledAutomationEvent& b) {
        return a.target < b.target;
    };
    if (!std::is_sorted(events.begin(), events.end(), by_target)) {
        // Stable sorting keeps events of one target at the same sample in their given order, so
        // the last one given still comes out last.
        std::stable_sort(events.begin(), events.end(), by_target);
    }
    std::vector<std::uint32_t> delays(automation.targets.size(), 0);
    for (std::size_t i = 0; i < delays.size(); ++i) {
        // Only plug-in parameters are shifted; gain and pan keep a delay of 0.
        if (const auto* parameter = std::get_if<automation_target::PluginParameter>(&automation.targets[i])) {
            delays[i] = delay_source.delay_samples_for(parameter->source);
        }
    }
    const auto by_sample = [](const CompiledAutomationEvent& a, const CompiledAutomationEvent& b) {
        return a.sample < b.sample;
    };
    for (auto first = events.begin(); first != events.end();) {
        const auto last = std::find_if(first, events.end(), [&](const auto& e) { return e.target != first->target; });
        if (!std::is_sorted(first, last, by_sample)) std::stable_sort(first, last, by_sample);
        // One delay for the whole target keeps its events in order.
        const std::uint64_t delay = delays[first->target];
        // Clamps at 0 instead of wrapping the unsigned sample: with a delay of 256, sample 1000
        // becomes 744 and sample 100 becomes 0.
        for (auto e = first; e != last; ++e) e->sample = e->sample > delay ? e->sample - delay : 0;
        first = last;
    }
    return {std::move(automation)};
}

void AutomationScheduler::rebuild_from_snapshot(AutomationScheduleSnapshot snapshot, std::uint64_t sample) {
    automation_ = std::move(snapshot.automation);
    const std::vector<std::uint32_t> ranks = automation_target_ranks(automation_.targets);
    cursors_.assign(automation_.targets.size(), TargetCursor{});
    for (std::size_t t = 0; t < cursors_.size(); ++t) cursors_[t].rank = ranks[t];
    const std::vector<CompiledAutomationEvent>& events = automation_.events;
    // Relies on the events being grouped by target, as compile leaves them; a target split over
    // two runs would keep only the later one.
    for (std::size_t i = 0; i < events.size();) {
        std::size_t end = i;
        while (end < events.size() && events[end].target == events[i].target) ++end;
        TargetCursor& cursor = cursors_[events[i].target];
        cursor.begin = i;
        cursor.end = end;
        i = end;
    }
    pending_.clear();
    // The heap never holds more than one entry per target, so this reservation lets the noexcept
    // seek fill it without allocating.
    pending_.reserve(cursors_.size());
    seek_sample(sample);
}

void AutomationScheduler::seek_sample(std::uint64_t sample) noexcept {
    const auto events = automation_.events.begin();
    passed_ = 0;
    pending_.clear();
    for (std::size_t t = 0; t < cursors_.size(); ++t) {
        TargetCursor& cursor = cursors_[t];
        const auto first = events + static_cast<std::ptrdiff_t>(cursor.begin);
        const auto last = events + static_cast<std::ptrdiff_t>(cursor.end);
        // An event exactly at the sought sample is not passed and is still handed out.
        const auto due = [sample](const CompiledAutomationEvent& e) { return e.sample < sample; };
        cursor.next = static_cast<std::size_t>(std::partition_point(first, last, due) - events);
        passed_ += cursor.next - cursor.begin;
        if (cursor.next < cursor.end) {
            pending_.push_back({automation_.events[cursor.next].sample, cursor.rank, static_cast<std::uint32_t>(t)});
        }
    }
    std::make_heap(pending_.begin(), pending_.end());
}

// Stops at the window's end or at a full buffer. Events left by a full buffer stay pending, and a
// later window sends them at offset 0 if their sample is then behind its start. For the window
// [1000, 1512), an event at 1200 gets offset 200 and one at 900 gets 0.
void AutomationScheduler::schedule_into(SampleWindow window, ScheduledEventBuffer<CompiledAutomationEvent>& buffer) {
    std::uint64_t last = window.end > window.start ? window.end - window.start : 0;
    if (last > 0) --last;
    last = std::min<std::uint64_t>(last, std::numeric_limits<std::uint32_t>::max());
    while (!pending_.empty() && pending_.front().sample < window.end && !buffer.is_full()) {
        TargetCursor& cursor = cursors_[pending_.front().target];
        const CompiledAutomationEvent& e = automation_.events[cursor.next];
        const std::uint64_t offset = e.sample <= window.start ? 0 : std::min(e.sample - window.start, last);
        buffer.push({e.sample, static_cast<std::uint32_t>(offset), e});
        ++passed_;
        // Moves the front entry to the back, where it is either given the target's next sample and
        // pushed again or dropped when the run is finished. The sample must not change while the
        // entry is still inside the heap.
        std::pop_heap(pending_.begin(), pending_.end());
        if (++cursor.next < cursor.end) {
            pending_.back().sample = automation_.events[cursor.next].sample;
            std::push_heap(pending_.begin(), pending_.end());
        } else {
            pending_.pop_back();
        }
    }
}

// Maps 0, 0.5 and 1 to -1, 0 and 1; values outside 0 to 1 are clamped first.
float automation_pan(float value) noexcept { return 2.0f * std::clamp(value, 0.0f, 1.0f) - 1.0f; }

float automation_gain_db(float value) noexcept {
    return static_cast<float>(core::automation_value_to_gain_db(static_cast<double>(value)));
}

} // namespace daw::scheduler
