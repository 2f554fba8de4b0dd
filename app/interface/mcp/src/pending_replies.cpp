#include "korvanel/mcp/pending_replies.hpp"

#include <algorithm>

namespace korvanel::mcp {

void PendingReplies::insert(const std::string& request_id) {
    const std::scoped_lock lock(mutex_);
    slots_.try_emplace(request_id);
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
                                                std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex_);
    while (true) {
        const auto slot = slots_.find(request_id);
        WaitResult result{WaitEnd::timed_out, nullptr};
        if (stop.load(std::memory_order_acquire)) {
            result.end = WaitEnd::stopped;
        } else if (slot != slots_.end() && slot->second) {
            result = {WaitEnd::answered, std::move(*slot->second)};
        } else if (std::chrono::steady_clock::now() < until) {
            changed_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + slice));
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
