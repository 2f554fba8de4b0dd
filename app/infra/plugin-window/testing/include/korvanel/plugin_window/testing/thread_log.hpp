#pragma once
// What test doubles of windows and views were asked to do, and on which
// thread, in the order it happened. Any thread.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvanel::plugin_window::testing {

struct LoggedCall {
    std::string what;
    std::thread::id thread;
};

class ThreadLog {
public:
    void record(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(what), std::this_thread::get_id()});
    }

    [[nodiscard]] std::vector<LoggedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] std::vector<std::string> whats() const {
        std::vector<std::string> whats;
        for (const LoggedCall& call : calls()) whats.push_back(call.what);
        return whats;
    }
    [[nodiscard]] std::size_t count(std::string_view what) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(calls_.begin(), calls_.end(), [&](const LoggedCall& call) { return call.what == what; }));
    }
    // The calls made on any thread other than `thread`.
    [[nodiscard]] std::vector<std::string> made_off(std::thread::id thread) const {
        std::vector<std::string> off;
        for (const LoggedCall& call : calls()) {
            if (call.thread != thread) off.push_back(call.what);
        }
        return off;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedCall> calls_;
};

} // namespace korvanel::plugin_window::testing
