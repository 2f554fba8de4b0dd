#include "korvanel/shell/headless_event_loop.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <exception>

namespace korvanel::shell {

std::expected<void, std::string> HeadlessEventLoop::post(LoopJob job) {
    {
        std::lock_guard lock(mutex_);
        if (shutting_down_) return std::unexpected(std::string(kLoopShuttingDown));
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return {};
}

void HeadlessEventLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_requested_ = true;
    }
    wake_.notify_one();
}

bool HeadlessEventLoop::is_loop_thread() const noexcept {
    return loop_thread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void HeadlessEventLoop::run(LoopCallbacks callbacks) {
    loop_thread_.store(std::this_thread::get_id(), std::memory_order_release);
    const auto run_guarded = [](auto& body, const char* what) {
        try {
            body();
        } catch (const std::exception& error) {
            daw::core::fatal_invariant(std::string("event loop ") + what + " threw: " + error.what());
        } catch (...) {
            daw::core::fatal_invariant(std::string("event loop ") + what + " threw");
        }
    };
    if (callbacks.on_start) run_guarded(callbacks.on_start, "start");
    for (;;) {
        LoopJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_requested_ || !jobs_.empty(); });
            if (quit_requested_) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        run_guarded(job, "job");
    }
    std::deque<LoopJob> unrun;
    {
        std::lock_guard lock(mutex_);
        shutting_down_ = true;
        unrun.swap(jobs_);
    }
    unrun.clear(); // destroyed here, on the loop thread, outside the lock
    if (callbacks.on_exit) run_guarded(callbacks.on_exit, "exit");
}

} // namespace korvanel::shell
