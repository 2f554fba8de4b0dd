#pragma once
// The pool that runs asynchronous commands and blocking work. `spawn` from any
// thread queues a job and starts a thread when every thread is busy, up to
// `max_threads`; jobs beyond that wait in order. A thread idle for
// `idle_timeout` ends. `shutdown` (once, at exit) refuses new jobs, drops the
// queued jobs that may be cut off unrun, raises the cancel flag of the running
// ones, lets jobs marked `AtExit::Finish` complete (queued ones included) and
// joins every thread. A job must never wait for another job of the pool. A job
// that throws is ended with one line on standard error; the pool goes on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::shell {

enum class AtExit : std::uint8_t {
    Cancel, // dropped unrun, or asked to stop through its token
    Finish, // runs to its end even when the application quits (saves)
};

// What a running job checks to learn that the application is quitting.
class TaskToken {
public:
    explicit TaskToken(const std::atomic<bool>& cancelled) noexcept : cancelled_(&cancelled) {}
    [[nodiscard]] bool cancelled() const noexcept { return cancelled_->load(std::memory_order_acquire); }

private:
    const std::atomic<bool>* cancelled_;
};

using TaskJob = std::move_only_function<void(const TaskToken&)>;

struct TaskPoolOptions {
    std::size_t max_threads = 256;
    std::chrono::nanoseconds idle_timeout = std::chrono::seconds(10);
    std::string role = "korvanel-task";
};

class TaskPool {
public:
    explicit TaskPool(TaskPoolOptions options = {});
    ~TaskPool(); // shuts down if not done yet
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Fails with "task pool is shutting down" after `shutdown`, or when no
    // thread exists and none can be started ("spawn task thread: {}").
    std::expected<void, std::string> spawn(TaskJob job, AtExit at_exit = AtExit::Cancel);

    void shutdown();

    [[nodiscard]] std::size_t thread_count() const;

private:
    struct Queued {
        TaskJob job;
        AtExit at_exit;
    };
    void work();
    void join_finished(std::unique_lock<std::mutex>& lock);

    const TaskPoolOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_ended_;
    std::deque<Queued> queue_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> finished_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
    const std::atomic<bool> never_cancelled_{false};
};

} // namespace korvanel::shell
