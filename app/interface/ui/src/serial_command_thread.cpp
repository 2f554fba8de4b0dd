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
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error& error) {
                return std::unexpected("spawn korvanel-command thread: " + std::string(error.what()));
            }
        }
        jobs_.push_back(std::move(job));
    }
    wake();
    return {};
}

void SerialCommandThread::wake() {
    wakes_.fetch_add(1, std::memory_order_release);
    wakes_.notify_one();
}

void SerialCommandThread::stop() {
    std::deque<Job> unrun;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        unrun.swap(jobs_);
    }
    wake();
    unrun.clear(); // outside the lock: a dropped call answers its caller
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialCommandThread::work() {
    daw::core::set_current_thread_role("korvanel-command");
    for (;;) {
        // Read before looking at the queue: a post or stop after the look
        // has bumped the counter past `seen`, and the wait returns at once.
        const std::uint32_t seen = wakes_.load(std::memory_order_acquire);
        Job job;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job) {
            job();
        } else {
            wakes_.wait(seen, std::memory_order_acquire);
        }
    }
}

} // namespace korvanel::ui
