#pragma once
// The hand-over of new process timelines to an ARA bridge's coordinator: one
// slot that keeps only the newest pending timeline. `submit` may run on any
// thread but the audio thread (it may free a displaced timeline), concurrently
// with other submitters and with the consumer; the newest submitted revision
// only rises (compare-and-swap), so an older timeline never replaces a newer
// pending one. Never fails: a timeline that is not newer is counted and dropped.

#include <atomic>
#include <cstdint>
#include <memory>

namespace daw::transport {
class ProcessTimeline;
}

namespace daw::plugin_vst3 {

class MusicalContextMailbox {
public:
    using TimelinePtr = std::shared_ptr<const transport::ProcessTimeline>;

    enum SubmitResult : std::uint8_t {
        Queued = 0,                  // the slot was empty
        QueuedDisplacingOlder = 1,   // an older pending timeline was dropped for it
        RefusedAsStale = 2,          // not newer than the newest submitted revision
    };

    // Both the newest submitted and the last applied revision start at the
    // revision of the timeline the bridge was created with.
    explicit MusicalContextMailbox(std::uint64_t initial_revision) noexcept;
    MusicalContextMailbox(const MusicalContextMailbox&) = delete;
    MusicalContextMailbox& operator=(const MusicalContextMailbox&) = delete;

    // 0, 1 or 2 as above. A null timeline is refused as stale.
    std::uint8_t submit(TimelinePtr timeline);

    // Consumer: the pending timeline, skipping (and counting as replaced) one
    // whose revision is below the newest submitted revision; null when none.
    [[nodiscard]] TimelinePtr take_current();
    // Consumer: one timeline applied with `revision`, raising the last applied
    // revision when it is larger.
    void record_applied(std::uint64_t revision) noexcept;
    // Consumer: one timeline failed to apply.
    void record_failed() noexcept { failed_.fetch_add(1, std::memory_order_relaxed); }

    [[nodiscard]] std::uint64_t newest_submitted_revision() const noexcept {
        return newest_submitted_.load(std::memory_order_acquire);
    }
    [[nodiscard]] std::uint64_t last_applied_revision() const noexcept {
        return last_applied_.load(std::memory_order_acquire);
    }
    [[nodiscard]] std::uint64_t replaced() const noexcept { return replaced_.load(std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t stale() const noexcept { return stale_.load(std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t applied() const noexcept { return applied_.load(std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

private:
    std::atomic<TimelinePtr> pending_;
    std::atomic<std::uint64_t> newest_submitted_;
    std::atomic<std::uint64_t> last_applied_;
    std::atomic<std::uint64_t> replaced_{0};
    std::atomic<std::uint64_t> stale_{0};
    std::atomic<std::uint64_t> applied_{0};
    std::atomic<std::uint64_t> failed_{0};
};

} // namespace daw::plugin_vst3
