#include "daw/scheduler/automation_scheduler.hpp"

#include <algorithm>
#include <limits>

#include "daw/core/gain_taper.hpp"

namespace daw::scheduler {

AutomationScheduleSnapshot AutomationScheduleSnapshot::compile(std::span<const CompiledAutomationEvent> events,
                                                               const DelayCompensationSource& delay_source) {
    AutomationScheduleSnapshot snapshot{{events.begin(), events.end()}};
    for (CompiledAutomationEvent& e : snapshot.events) {
        if (const auto* parameter = std::get_if<automation_target::PluginParameter>(&e.target)) {
            const std::uint64_t delay = delay_source.delay_samples_for(parameter->source);
            e.sample = e.sample > delay ? e.sample - delay : 0;
        }
    }
    std::stable_sort(snapshot.events.begin(), snapshot.events.end(),
                     [](const CompiledAutomationEvent& a, const CompiledAutomationEvent& b) {
                         return compare_automation_events(a, b) < 0;
                     });
    return snapshot;
}

void AutomationScheduler::rebuild_from_snapshot(const AutomationScheduleSnapshot& snapshot, std::uint64_t sample) {
    events_ = snapshot.events;
    seek_sample(sample);
}

void AutomationScheduler::seek_sample(std::uint64_t sample) noexcept {
    cursor_ = static_cast<std::size_t>(
        std::partition_point(events_.begin(), events_.end(),
                             [sample](const CompiledAutomationEvent& e) { return e.sample < sample; }) -
        events_.begin());
}

void AutomationScheduler::schedule_into(SampleWindow window, ScheduledEventBuffer<CompiledAutomationEvent>& buffer) {
    std::uint64_t last = window.end > window.start ? window.end - window.start : 0;
    if (last > 0) --last;
    last = std::min<std::uint64_t>(last, std::numeric_limits<std::uint32_t>::max());
    while (cursor_ < events_.size() && events_[cursor_].sample < window.end && !buffer.is_full()) {
        const CompiledAutomationEvent& e = events_[cursor_];
        const std::uint64_t offset = e.sample <= window.start ? 0 : std::min(e.sample - window.start, last);
        buffer.push({e.sample, static_cast<std::uint32_t>(offset), e});
        ++cursor_;
    }
}

float automation_pan(float value) noexcept { return 2.0f * std::clamp(value, 0.0f, 1.0f) - 1.0f; }

float automation_gain_db(float value) noexcept {
    return static_cast<float>(core::automation_value_to_gain_db(static_cast<double>(value)));
}

} // namespace daw::scheduler
