/*
 * Matches answers to waiting requests by id, through a table whose slots start empty. `try_insert`
 * must come first, since `store` refuses an unknown id; `wait` sleeps until its slot is filled and
 * erases the slot when it returns. One condition variable serves all waiters, so each wakes on any
 * change and looks at its own slot again.
 */
#include "korvanel/mcp/pending_replies.hpp"

#include <algorithm>

namespace korvanel::mcp {

bool PendingReplies::try_insert(const std::string& request_id, std::size_t capacity) {
    const std::scoped_lock lock(mutex_);
    if (slots_.size() >= capacity) return false;
    slots_.try_emplace(request_id);
    return true;
}

bool PendingReplies::store(const std::string& request_id, daw::core::json::Value answer) {
    {
        const std::scoped_lock lock(mutex_);
        const auto slot = slots_.find(request_id);
        if (slot == slots_.end()) return false;
        slot->second = std::move(answer);
    }
    changed_.notify_all();
    return true;
}

void PendingReplies::remove(const std::string& request_id) {
    {
        const std::scoped_lock lock(mutex_);
        slots_.erase(request_id);
    }
    changed_.notify_all();
}

PendingReplies::WaitResult PendingReplies::wait(const std::string& request_id, const std::atomic<bool>& stop,
                                                std::chrono::steady_clock::time_point until,
                                                std::chrono::milliseconds slice, const std::function<bool()>& heard) {
    std::unique_lock lock(mutex_);
    bool unheard = false;
    while (true) {
        const auto slot = slots_.find(request_id);
        WaitResult result{WaitEnd::timed_out, nullptr};
        // The order decides ties: stopping beats an answer, and an answer that arrived while
        // `heard` was being asked beats both `unheard` and the deadline.
        if (stop.load(std::memory_order_acquire)) {
            result.end = WaitEnd::stopped;
        } else if (slot != slots_.end() && slot->second) {
            result = {WaitEnd::answered, std::move(*slot->second)};
        } else if (unheard) {
            result.end = WaitEnd::unheard;
        } else if (std::chrono::steady_clock::now() < until) {
            // The slice bounds how late a stop is noticed, as setting that flag does not notify:
            // with 20 ms slices a 300 ms wait looks about 15 times.
            changed_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + slice));
            if (heard) {
                // Asked without the lock: the listeners are counted under locks of their own.
                lock.unlock();
                unheard = !heard();
                lock.lock();
            }
            continue;
        }
        if (slot != slots_.end()) slots_.erase(slot);
        return result;
    }
}

std::size_t PendingReplies::size() const {
    const std::scoped_lock lock(mutex_);
    return slots_.size();
}

} // namespace korvanel::mcp
