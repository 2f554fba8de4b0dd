/*
 * Runs queued jobs on threads that are started on demand, up to a maximum, and that end after an
 * idle timeout. One mutex guards the queue, the thread map and the idle count. A thread that ends
 * moves its own handle to the finished list, where a later spawn or the shutdown joins it.
 */
#include "korvanel/shell/task_pool.hpp"

#include "daw/core/thread_name.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

namespace korvanel::shell {

TaskPool::TaskPool(TaskPoolOptions options) : options_(std::move(options)) {}

TaskPool::~TaskPool() { shutdown(); }

std::expected<void, std::string> TaskPool::spawn(TaskJob job, AtExit at_exit) {
    std::unique_lock lock(mutex_);
    if (stopping_) return std::unexpected(std::string("task pool is shutting down"));
    join_finished(lock);
    queue_.push_back(Queued{std::move(job), at_exit});
    // Threads already notified count as idle until they wake, so the queue length is compared.
    // With 2 idle threads, a second queued job gives 2 <= 2 and wakes one, while a third gives 3 >
    // 2 and may start a thread.
    if (queue_.size() <= idle_) {
        lock.unlock();
        work_ready_.notify_one();
        return {};
    }
    if (threads_.size() >= options_.max_threads) return {}; // waits for a busy thread
    try {
        // The new thread blocks on the mutex held here, so its map entry exists before it can look
        // itself up.
        std::thread thread([this] { work(); });
        const auto id = thread.get_id();
        threads_.emplace(id, std::move(thread));
    } catch (const std::system_error& error) {
        if (!threads_.empty()) return {}; // a running thread takes it later
        // The lock has been held since the push, so the last entry is still this job.
        queue_.pop_back();
        return std::unexpected("spawn task thread: " + std::string(error.what()));
    }
    return {};
}

void TaskPool::join_finished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> ended;
    // Taking the whole batch under the lock keeps two callers from joining the same thread.
    ended.swap(finished_);
    lock.unlock();
    for (auto& thread : ended) thread.join(); // each has already left `work`
    lock.lock();
}

void TaskPool::work() {
    daw::core::set_current_thread_role(options_.role);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            Queued next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // Finish jobs watch a separate flag that shutdown does not set, so they are not told
            // to stop.
            const TaskToken token(next.at_exit == AtExit::Finish ? never_cancelled_ : cancelled_);
            // An exception leaving the thread function would terminate the process.
            try {
                next.job(token);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "[task-pool] task ended by an exception: %s\n", error.what());
            } catch (...) {
                std::fputs("[task-pool] task ended by an exception\n", stderr);
            }
            next.job = nullptr; // the job's captures die before the lock is taken again
            lock.lock();
            continue;
        }
        // Checked only once the queue is empty, so the jobs kept by shutdown run before the
        // threads end.
        if (stopping_) break;
        ++idle_;
        const bool woke = work_ready_.wait_for(lock, options_.idle_timeout,
                                               [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woke) break; // idle for too long
    }
    auto self = threads_.find(std::this_thread::get_id());
    // A thread cannot join itself, so it leaves its handle for another one.
    finished_.push_back(std::move(self->second));
    threads_.erase(self);
    if (threads_.empty()) all_ended_.notify_all();
}

void TaskPool::shutdown() {
    std::deque<Queued> dropped;
    std::unique_lock lock(mutex_);
    // A repeated call, such as the destructor after an explicit shutdown, skips the sorting but
    // still waits for the threads.
    if (!stopping_) {
        stopping_ = true;
        cancelled_.store(true, std::memory_order_release);
        std::deque<Queued> kept;
        for (auto& queued : queue_) (queued.at_exit == AtExit::Finish ? kept : dropped).push_back(std::move(queued));
        queue_.swap(kept);
    }
    work_ready_.notify_all();
    lock.unlock();
    dropped.clear(); // destroyed unrun, outside the lock: their replies answer now
    lock.lock();
    all_ended_.wait(lock, [&] { return threads_.empty(); });
    join_finished(lock);
}

std::size_t TaskPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

} // namespace korvanel::shell
