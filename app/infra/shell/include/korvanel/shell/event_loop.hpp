#pragma once
// The event loop a shell runs on its loop (main) thread: jobs posted from any
// thread run there one at a time in posting order. From the moment the loop
// starts exiting, `post` fails at once with "event loop is shutting down" and
// jobs not yet run are destroyed unrun on the loop thread, so nothing can wait
// for the loop while it exits. `run` is called once, on the thread that
// becomes the loop thread.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace korvanel::shell {

using LoopJob = std::move_only_function<void()>;

inline constexpr std::string_view kLoopShuttingDown = "event loop is shutting down";

struct LoopCallbacks {
    std::move_only_function<void()> on_start; // first thing on the loop thread
    std::move_only_function<void()> on_exit;  // once, after the queued jobs were dropped
};

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Any thread; never waits for the loop thread.
    virtual std::expected<void, std::string> post(LoopJob job) = 0;
    // Any thread: the loop exits after the job it is running, if any.
    virtual void quit() = 0;
    [[nodiscard]] virtual bool is_loop_thread() const noexcept = 0;
    // Runs until `quit`; returns after `on_exit`.
    virtual void run(LoopCallbacks callbacks) = 0;
};

} // namespace korvanel::shell
