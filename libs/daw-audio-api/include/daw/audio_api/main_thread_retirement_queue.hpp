#pragma once
// Releases retired objects on the main thread, one reclaim step per turn of the
// event loop, in the order they were retired. `retire` may be called from any
// thread (the engine thread in practice) and never waits for the main thread;
// the pump it posts runs on the main thread. `Item::reclaim_step()` answers
// whether more steps remain; a finished item is destroyed by the pump.

#include <concepts>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "daw/audio_api/main_thread_dispatcher.hpp"

namespace daw::audio_api {

template <typename Item>
concept MainThreadReclaimable = std::movable<Item> && requires(Item& item) {
    { item.reclaim_step() } -> std::convertible_to<bool>;
};

template <MainThreadReclaimable Item>
class MainThreadRetirementQueue : public std::enable_shared_from_this<MainThreadRetirementQueue<Item>> {
public:
    [[nodiscard]] static std::shared_ptr<MainThreadRetirementQueue> create(std::shared_ptr<MainThreadDispatcher> dispatcher) {
        return std::shared_ptr<MainThreadRetirementQueue>(new MainThreadRetirementQueue(std::move(dispatcher)));
    }

    // Queues `item` and posts the pump unless one is already posted.
    void retire(Item item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            if (pump_posted_) return;
            pump_posted_ = true;
        }
        post_pump();
    }

    // Items waiting, including one whose step is running.
    [[nodiscard]] std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return items_.size() + (step_running_ ? 1 : 0);
    }

private:
    explicit MainThreadRetirementQueue(std::shared_ptr<MainThreadDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}

    void post_pump() {
        auto self = this->shared_from_this();
        auto posted = dispatcher_->dispatch([self] { self->pump(); });
        if (!posted) {
            // Items stay queued; the next retire posts again. Nothing is released off the main thread.
            std::lock_guard lock(mutex_);
            pump_posted_ = false;
        }
    }

    // Main thread: one reclaim step on the front item outside the lock, then the next pump.
    void pump() {
        std::optional<Item> item;
        {
            std::lock_guard lock(mutex_);
            if (step_running_) return; // the running step posts the next pump
            if (items_.empty()) {
                pump_posted_ = false;
                return;
            }
            step_running_ = true;
            item.emplace(std::move(items_.front()));
            items_.pop_front();
        }
        const bool more = item->reclaim_step();
        {
            std::lock_guard lock(mutex_);
            step_running_ = false;
            if (more) items_.push_front(std::move(*item));
        }
        item.reset(); // a finished item is destroyed here, on the main thread
        post_pump();
    }

    std::shared_ptr<MainThreadDispatcher> dispatcher_;
    mutable std::mutex mutex_;
    std::deque<Item> items_;
    bool pump_posted_ = false;
    bool step_running_ = false;
};

} // namespace daw::audio_api
