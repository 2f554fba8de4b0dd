#pragma once
// The automation timeline: the compiler's automation events with plug-in
// parameter events moved earlier by their source's delay compensation, sorted,
// and a read cursor that hands out the events of each sample window with
// their frame offsets. Also the value maps of track pan and gain automation.
// Control threads (engine worker, offline render); no locks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/scheduler/automation_event.hpp"
#include "daw/scheduler/delay_compensation.hpp"
#include "daw/scheduler/schedule_contract.hpp"

namespace daw::scheduler {

struct AutomationScheduleSnapshot {
    std::vector<CompiledAutomationEvent> events; // compensated and sorted

    [[nodiscard]] static AutomationScheduleSnapshot compile(std::span<const CompiledAutomationEvent> events,
                                                            const DelayCompensationSource& delay_source);
};

class AutomationScheduler final : public ScheduleInto<CompiledAutomationEvent> {
public:
    void rebuild_from_snapshot(const AutomationScheduleSnapshot& snapshot, std::uint64_t sample);
    // The cursor moves to the first event at or after `sample`.
    void seek_sample(std::uint64_t sample) noexcept;
    // Hands out every event before the window's end, from the cursor, until the
    // buffer is full; events at or before the window start (left over from a
    // skipped cycle or moved early) get offset 0.
    void schedule_into(SampleWindow window, ScheduledEventBuffer<CompiledAutomationEvent>& buffer) override;

    [[nodiscard]] std::span<const CompiledAutomationEvent> events() const noexcept { return events_; }
    [[nodiscard]] std::size_t cursor() const noexcept { return cursor_; }

private:
    std::vector<CompiledAutomationEvent> events_;
    std::size_t cursor_ = 0;
};

// 2 * clamp(v, 0, 1) - 1: 0 is hard left, 0.5 centre, 1 hard right.
[[nodiscard]] float automation_pan(float value) noexcept;
// The gain taper in double precision: non-positive or non-finite values are
// minus infinity, otherwise min(v, 1) * 66 - 60 dB.
[[nodiscard]] float automation_gain_db(float value) noexcept;

} // namespace daw::scheduler
