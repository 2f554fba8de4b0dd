#pragma once
// The automation timeline: the compiler's automation events with plug-in
// parameter events moved earlier by their source's delay compensation, one
// read cursor per target, and the schedule that hands out the events of each
// sample window with their frame offsets, merged by sample and target order.
// Also the value maps of track pan and gain automation. Control threads
// (engine worker, offline render); no locks. Scheduling allocates nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/scheduler/automation_event.hpp"
#include "daw/scheduler/delay_compensation.hpp"
#include "daw/scheduler/schedule_contract.hpp"

namespace daw::scheduler {

struct AutomationScheduleSnapshot {
    CompiledAutomation automation; // compensated, grouped by target, each by sample

    // The delay of each plug-in parameter target's source is asked once.
    // Events not grouped by target, or not in sample order within it, are
    // put in order (keeping the order of events equal in both).
    [[nodiscard]] static AutomationScheduleSnapshot compile(CompiledAutomation automation,
                                                            const DelayCompensationSource& delay_source);
};

class AutomationScheduler final : public ScheduleInto<CompiledAutomationEvent> {
public:
    void rebuild_from_snapshot(AutomationScheduleSnapshot snapshot, std::uint64_t sample);
    // Every target's cursor moves to its first event at or after `sample`.
    void seek_sample(std::uint64_t sample) noexcept;
    // Hands out every event before the window's end, from the cursors, by
    // sample and then target order, until the buffer is full; events at or
    // before the window start (left over from a skipped cycle or moved early)
    // get offset 0.
    void schedule_into(SampleWindow window, ScheduledEventBuffer<CompiledAutomationEvent>& buffer) override;

    // Grouped by target, each by sample.
    [[nodiscard]] std::span<const CompiledAutomationEvent> events() const noexcept { return automation_.events; }
    // What the `target` of a handed-out event names.
    [[nodiscard]] std::span<const CompiledAutomationTarget> targets() const noexcept { return automation_.targets; }
    // How many events lie before the cursors: those handed out or sought past.
    [[nodiscard]] std::size_t cursor() const noexcept { return passed_; }

private:
    // A target's events [begin, end) of automation_.events and the next one due.
    struct TargetCursor {
        std::size_t begin = 0;
        std::size_t next = 0;
        std::size_t end = 0;
        std::uint32_t rank = 0;
    };
    // A target with events left, keyed by its next event.
    struct Pending {
        std::uint64_t sample = 0;
        std::uint32_t rank = 0;
        std::uint32_t target = 0;
        // Heap order: the earliest event at the front.
        friend bool operator<(const Pending& a, const Pending& b) noexcept {
            if (a.sample != b.sample) return a.sample > b.sample;
            if (a.rank != b.rank) return a.rank > b.rank;
            return a.target > b.target;
        }
    };

    CompiledAutomation automation_;
    std::vector<TargetCursor> cursors_; // per target
    std::vector<Pending> pending_;      // a heap
    std::size_t passed_ = 0;
};

// 2 * clamp(v, 0, 1) - 1: 0 is hard left, 0.5 centre, 1 hard right.
[[nodiscard]] float automation_pan(float value) noexcept;
// The gain taper in double precision: non-positive or non-finite values are
// minus infinity, otherwise min(v, 1) * 66 - 60 dB.
[[nodiscard]] float automation_gain_db(float value) noexcept;

} // namespace daw::scheduler
