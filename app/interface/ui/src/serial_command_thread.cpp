/*
 * Runs posted jobs one after another, in order of posting, on a single thread that the first post
 * starts. The mutex guards the queue and the stopping flag; stopping is final and discards jobs
 * that have not begun.
 */
#include "korvanel/ui/serial_command_thread.hpp"

#include "daw/core/thread_name.hpp"

#include <system_error>

namespace korvanel::ui {

SerialCommandThread::~SerialCommandThread() { stop(); }

std::expected<void, std::string> SerialCommandThread::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return std::unexpected(std::string("command thread is stopped"));
        if (!thread_.joinable()) {
            try {
                // The new thread blocks on the mutex until the job below is queued. If it cannot
                // be started, nothing is queued and a later post tries again.
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error& error) {
                return std::unexpected("spawn korvanel-command thread: " + std::string(error.what()));
            }
        }
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return {};
}

void SerialCommandThread::stop() {
    std::deque<Job> unrun;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        unrun.swap(jobs_);
    }
    ready_.notify_one();
    unrun.clear(); // outside the lock: a dropped call answers its caller
    // A job may itself call stop, and a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialCommandThread::work() {
    daw::core::set_current_thread_role("korvanel-command");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace korvanel::ui
