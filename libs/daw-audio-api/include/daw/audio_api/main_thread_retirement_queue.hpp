#pragma once
// Releases retired objects on the main thread, one reclaim step per turn of the
// event loop, in the order they were retired, and runs after-drain closures
// once every retired or announced object is gone, one at a time in the order
// they were handed over, whichever thread runs them. The engine thread calls
// `retire` and `note_arrival`; command threads call `expect_arrival`,
// `cancel_arrival` and `release_after_drain`; pumps run on the main thread. No
// operation waits for the main thread. When the main thread cannot be reached
// any more, queued items are quarantined for the life of the process, never
// released. At the application's exit the main thread stops turning its loop
// but can still release what the stopping threads retire: between `hold` and
// `drain_here` nothing is posted and retired items wait for it.
// `Item::reclaim_step()` answers whether more steps remain.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/audio_api/main_thread_dispatcher.hpp"

namespace daw::audio_api {

template <typename Item>
concept MainThreadReclaimable = std::movable<Item> && requires(Item& item) {
    { item.reclaim_step() } -> std::convertible_to<bool>;
};

// Retired objects a command announces before sending their removal.
enum class ArrivalKind : std::uint8_t {
    ProjectRuntime = 0,  // replaced by a project runtime replacement
    TrackSignalPath = 1, // removed track signal path
};
inline constexpr std::size_t kArrivalKindCount = 2;

using DeferredRelease = std::move_only_function<void()>;

namespace detail {
// Writes the one diagnostic line of a failed post that quarantined `count` items.
void report_quarantined_items(std::string_view dispatch_error, std::size_t count);
} // namespace detail

template <MainThreadReclaimable Item>
class MainThreadRetirementQueue : public std::enable_shared_from_this<MainThreadRetirementQueue<Item>> {
public:
    [[nodiscard]] static std::shared_ptr<MainThreadRetirementQueue> create(std::shared_ptr<MainThreadDispatcher> dispatcher) {
        return std::shared_ptr<MainThreadRetirementQueue>(new MainThreadRetirementQueue(std::move(dispatcher)));
    }

    // Queues `item` and posts the pump unless one is already posted or the
    // queue is held.
    void retire(Item item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            if (pump_posted_ || held_) return;
            pump_posted_ = true;
        }
        post_pump();
    }

    // From now on nothing is posted; items wait for `drain_here`. Any thread,
    // once the main thread's loop has stopped taking jobs or is about to.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }

    // Main thread, once every thread that retires has stopped: runs every
    // waiting item's release steps, then the after-drain closures, on the
    // calling thread, and ends the hold. What was announced and never came
    // is no longer awaited: with its senders stopped, it went with them.
    void drain_here() {
        for (;;) {
            std::optional<Item> item;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) {
                    held_ = false;
                    pump_posted_ = false;
                    expected_arrivals_ = {};
                } else {
                    item.emplace(std::move(items_.front()));
                    items_.pop_front();
                }
            }
            if (!item) {
                flush_deferred_release();
                return;
            }
            while (item->reclaim_step()) {
            }
        }
    }

    // A retired object of `kind` will arrive; until then the queue is not idle.
    void expect_arrival(ArrivalKind kind) {
        std::lock_guard lock(mutex_);
        ++expected_arrivals_[index(kind)];
    }

    // The announced object has been retired (call right after `retire`), or will
    // not come. The counter never goes below zero. Runs the after-drain closures
    // on the calling thread when this drains the queue.
    void note_arrival(ArrivalKind kind) {
        {
            std::lock_guard lock(mutex_);
            auto& expected = expected_arrivals_[index(kind)];
            if (expected > 0) --expected;
        }
        flush_deferred_release();
    }
    void cancel_arrival(ArrivalKind kind) { note_arrival(kind); }

    // Runs `release` once the queue has drained and the closures handed over
    // before it have run: at once on the calling thread when the queue is
    // idle, else on the thread that drains it or runs the closures before it.
    void release_after_drain(DeferredRelease release) {
        {
            std::lock_guard lock(mutex_);
            deferred_releases_.push_back(std::move(release));
        }
        flush_deferred_release();
    }

    // Runs the waiting after-drain closures, in order, when the queue has
    // drained and no other thread is running them; that thread also runs
    // those handed over while it runs.
    void flush_deferred_release() {
        std::deque<DeferredRelease> ready;
        {
            std::lock_guard lock(mutex_);
            if (flushing_ || !drained_locked() || deferred_releases_.empty()) return;
            flushing_ = true;
            ready.swap(deferred_releases_);
        }
        for (;;) {
            for (auto& release : ready) release();
            ready.clear();
            std::lock_guard lock(mutex_);
            if (!drained_locked() || deferred_releases_.empty()) {
                flushing_ = false;
                return;
            }
            ready.swap(deferred_releases_);
        }
    }

    // No items, no step running, nothing announced, no closure waiting or running.
    [[nodiscard]] bool idle() const {
        std::lock_guard lock(mutex_);
        return idle_locked();
    }

    // Items waiting, including one whose step is running.
    [[nodiscard]] std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return items_.size() + (reclaim_in_progress_ ? 1 : 0);
    }

    // Items of this type quarantined by any queue of the process so far.
    [[nodiscard]] static std::size_t quarantined_in_process() {
        Quarantine& quarantine = process_quarantine();
        std::lock_guard lock(quarantine.mutex);
        return quarantine.items.size();
    }

private:
    // Items the main thread could not take are kept here, reachable, until the
    // process ends: releasing them on a wrong thread could crash a plug-in.
    struct Quarantine {
        std::mutex mutex;
        std::deque<Item> items;
    };
    static Quarantine& process_quarantine() {
        static Quarantine* const quarantine = new Quarantine; // never freed on purpose
        return *quarantine;
    }

    explicit MainThreadRetirementQueue(std::shared_ptr<MainThreadDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}

    static constexpr std::size_t index(ArrivalKind kind) noexcept { return static_cast<std::size_t>(kind); }

    // Every retired or announced object is gone: after-drain closures may run.
    [[nodiscard]] bool drained_locked() const noexcept {
        return items_.empty() && !reclaim_in_progress_ && expected_arrivals_[0] == 0 && expected_arrivals_[1] == 0;
    }
    [[nodiscard]] bool idle_locked() const noexcept {
        return drained_locked() && deferred_releases_.empty() && !flushing_;
    }

    void post_pump() {
        {
            // Held: the pump in hand ends here, and `drain_here` goes on.
            std::lock_guard lock(mutex_);
            if (held_) {
                pump_posted_ = false;
                return;
            }
        }
        auto self = this->shared_from_this();
        auto posted = dispatcher_->dispatch([self] { self->pump(); });
        if (posted) return;
        // The loop is gone, so a later retry cannot succeed either.
        std::deque<Item> taken;
        {
            std::lock_guard lock(mutex_);
            pump_posted_ = false;
            taken.swap(items_);
        }
        if (taken.empty()) return;
        detail::report_quarantined_items(posted.error(), taken.size());
        Quarantine& quarantine = process_quarantine();
        std::lock_guard lock(quarantine.mutex);
        for (Item& item : taken) quarantine.items.push_back(std::move(item));
    }

    // Main thread: one reclaim step on the front item outside the lock, then the
    // next pump; a pump that finds nothing left runs the after-drain closures.
    void pump() {
        std::optional<Item> item;
        {
            std::lock_guard lock(mutex_);
            if (reclaim_in_progress_) return; // the running step posts the next pump
            if (items_.empty()) {
                pump_posted_ = false;
            } else {
                reclaim_in_progress_ = true;
                item.emplace(std::move(items_.front()));
                items_.pop_front();
            }
        }
        if (!item) {
            flush_deferred_release();
            return;
        }
        const bool more = item->reclaim_step();
        {
            std::lock_guard lock(mutex_);
            reclaim_in_progress_ = false;
            if (more) items_.push_front(std::move(*item));
        }
        item.reset(); // a finished item is destroyed here, on the main thread
        post_pump();
    }

    std::shared_ptr<MainThreadDispatcher> dispatcher_;
    mutable std::mutex mutex_;
    std::deque<Item> items_;
    std::deque<DeferredRelease> deferred_releases_;
    std::array<std::uint64_t, kArrivalKindCount> expected_arrivals_{};
    bool pump_posted_ = false;
    bool reclaim_in_progress_ = false;
    bool flushing_ = false; // a thread is running after-drain closures
    bool held_ = false;
};

} // namespace daw::audio_api
