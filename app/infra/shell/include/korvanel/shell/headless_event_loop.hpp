#pragma once
// The event loop without a window: a first-in first-out queue of jobs run by
// the thread that calls `run`. For servers, tests and CI; the windowed shell
// has its own loop behind the same interface. Contract as in event_loop.hpp;
// a job that throws ends the process (it would otherwise vanish silently).

#include "korvanel/shell/event_loop.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace korvanel::shell {

class HeadlessEventLoop final : public EventLoop {
public:
    std::expected<void, std::string> post(LoopJob job) override;
    void quit() override;
    [[nodiscard]] bool is_loop_thread() const noexcept override;
    void run(LoopCallbacks callbacks) override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<LoopJob> jobs_;
    bool quit_requested_ = false;
    bool shutting_down_ = false;
    std::atomic<std::thread::id> loop_thread_{};
};

} // namespace korvanel::shell
