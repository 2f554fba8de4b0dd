#pragma once
// The one thread that runs the synchronous commands, in arrival order, with the
// role "korvanel-command". It starts with the first job. `post` may be called
// from any thread and never waits for a running job; it fails with "command
// thread is stopped" after `stop`, or with "spawn korvanel-command thread: {}"
// when the thread cannot be started. `stop` (any thread but this one) lets the
// running job end, destroys the queued ones unrun and joins the thread; the
// destructor stops.

#include <condition_variable>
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

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace korvanel::ui
