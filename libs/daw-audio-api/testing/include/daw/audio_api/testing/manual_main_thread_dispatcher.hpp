#pragma once
// Test double of the main-thread dispatcher: posted jobs wait until the test
// runs them. The thread that created the dispatcher counts as the main thread
// and is the only one that may call `run_next`/`run_all`; `dispatch` may be
// called from any thread. `fail_dispatch` makes later posts fail with a text.

#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "daw/audio_api/main_thread_dispatcher.hpp"

namespace daw::audio_api::testing {

class ManualMainThreadDispatcher final : public MainThreadDispatcher {
public:
    [[nodiscard]] bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    std::expected<void, std::string> dispatch(MainThreadJob job) override {
        std::lock_guard lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        jobs_.push_back(std::move(job));
        ++dispatched_;
        return {};
    }

    // Runs the oldest posted job; false when none is waiting.
    bool run_next() {
        MainThreadJob job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return false;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        return true;
    }

    // Runs jobs, including the ones they post, until none is waiting; returns how many ran.
    std::size_t run_all() {
        std::size_t ran = 0;
        while (run_next()) ++ran;
        return ran;
    }

    [[nodiscard]] std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }
    [[nodiscard]] std::size_t dispatched() const {
        std::lock_guard lock(mutex_);
        return dispatched_;
    }

    void fail_dispatch(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

private:
    const std::thread::id main_thread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::deque<MainThreadJob> jobs_;
    std::size_t dispatched_ = 0;
    std::optional<std::string> failure_;
};

} // namespace daw::audio_api::testing
