#pragma once
// The answer slots of forwarded requests, keyed by request id, with the one
// condition variable their waiters sleep on. A connection thread inserts its
// id before the event goes out and waits; the command thread stores the user
// interface's answer; every change wakes all waiters. Shared by the bridge
// state and every connection thread of every run; all members thread-safe.

#include "daw/core/json_error.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace korvanel::mcp {

class PendingReplies {
public:
    enum class WaitEnd { answered, stopped, timed_out, unheard };
    struct WaitResult {
        WaitEnd end;
        daw::core::json::Value answer; // when answered
    };

    // Holds a slot for the id unless `capacity` slots are held already.
    [[nodiscard]] bool try_insert(const std::string& request_id, std::size_t capacity);
    // Stores (or replaces) the answer; false when the id is not pending.
    [[nodiscard]] bool store(const std::string& request_id, daw::core::json::Value answer);
    void remove(const std::string& request_id);

    // Waits until the id is answered, `stop` is set, `until` has come or,
    // checked after each `slice` of sleep, `heard` says nobody is left to
    // answer; the entry is removed in every case.
    [[nodiscard]] WaitResult wait(const std::string& request_id, const std::atomic<bool>& stop,
                                  std::chrono::steady_clock::time_point until, std::chrono::milliseconds slice,
                                  const std::function<bool()>& heard = {});

    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, std::optional<daw::core::json::Value>> slots_;
};

} // namespace korvanel::mcp
