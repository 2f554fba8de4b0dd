#include "daw/plugin_vst3/ara/musical_context_mailbox.hpp"

#include "daw/transport/process_timeline.hpp"

#include <utility>

namespace daw::plugin_vst3 {

MusicalContextMailbox::MusicalContextMailbox(std::uint64_t initial_revision) noexcept
    : newest_submitted_(initial_revision), last_applied_(initial_revision) {}

std::uint8_t MusicalContextMailbox::submit(TimelinePtr timeline) {
    const std::uint64_t revision = timeline ? timeline->revision() : 0;
    std::uint64_t newest = newest_submitted_.load(std::memory_order_acquire);
    for (;;) {
        if (!timeline || revision <= newest) {
            stale_.fetch_add(1, std::memory_order_relaxed);
            return RefusedAsStale;
        }
        if (newest_submitted_.compare_exchange_weak(newest, revision, std::memory_order_acq_rel)) break;
    }

    // Whoever holds the larger of two timelines that meet at the full slot
    // keeps it and pushes again, so the newest one always ends up pending.
    bool displaced = false;
    for (;;) {
        TimelinePtr empty;
        // Sequentially consistent on failure too: the slot's internal lock is
        // released with the failure order, and only a releasing order orders
        // this read of the slot before the next thread's write to it.
        if (pending_.compare_exchange_strong(empty, timeline, std::memory_order_seq_cst)) {
            return displaced ? QueuedDisplacingOlder : Queued;
        }
        TimelinePtr taken = pending_.exchange(nullptr, std::memory_order_acq_rel);
        if (!taken) continue; // the consumer emptied the slot meanwhile
        replaced_.fetch_add(1, std::memory_order_relaxed);
        displaced = true;
        if (taken->revision() > timeline->revision()) timeline = std::move(taken);
    }
}

MusicalContextMailbox::TimelinePtr MusicalContextMailbox::take_current() {
    for (;;) {
        TimelinePtr taken = pending_.exchange(nullptr, std::memory_order_acq_rel);
        if (!taken || taken->revision() >= newest_submitted_.load(std::memory_order_acquire)) return taken;
        replaced_.fetch_add(1, std::memory_order_relaxed);
    }
}

void MusicalContextMailbox::record_applied(std::uint64_t revision) noexcept {
    applied_.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t last = last_applied_.load(std::memory_order_relaxed);
    while (revision > last && !last_applied_.compare_exchange_weak(last, revision, std::memory_order_acq_rel)) {
    }
}

} // namespace daw::plugin_vst3
