#pragma once
// The one thread that runs the synchronous commands, in arrival order, with the
// role "korvanel-command". It starts with the first job. `post` may be called
// from any thread and never waits for a running job; it fails with "command
// thread is stopped" after `stop`, or with "spawn korvanel-command thread: {}"
// when the thread cannot be started. `stop` (any thread but this one) lets the
// running job end, destroys the queued ones unrun and joins the thread; the
// destructor stops. The thread sleeps on a counter that each post and the
// stop bump: one futex wake, without a condition variable's bookkeeping
// around it, which lengthened the tail of a post's wake on a loaded machine.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvanel::ui {

class SerialCommandThread {
public:
    using Job = std::move_only_function<void()>;

    SerialCommandThread() = default;
    ~SerialCommandThread();
    SerialCommandThread(const SerialCommandThread&) = delete;
    SerialCommandThread& operator=(const SerialCommandThread&) = delete;

    std::expected<void, std::string> post(Job job);
    void stop();

private:
    void work();

    // Bumps `wakes_` after a change made under `mutex_`.
    void wake();

    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::atomic<std::uint32_t> wakes_{0};
    std::thread thread_;
};

} // namespace korvanel::ui
