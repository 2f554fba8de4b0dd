/*
 * Runs jobs one at a time on a shared task pool without owning a thread: the first post starts a
 * task, which drains the queue and ends.
 */
#include "korvanel/ui/serial_task_lane.hpp"

#include <utility>

namespace korvanel::ui {

std::expected<void, std::string> SerialTaskLane::post(shell::TaskPool& pool, Job job) {
    {
        const std::scoped_lock lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
        if (queue_->running) return {};
        queue_->running = true;
    }
    auto started = pool.spawn([queue = queue_](const shell::TaskToken& token) { run_jobs(*queue, token); });
    if (started) return {};
    // Without a task nobody would run the queue, so jobs posted meanwhile are dropped too.
    std::deque<Job> dropped;
    {
        const std::scoped_lock lock(queue_->mutex);
        dropped.swap(queue_->jobs);
        queue_->running = false;
    }
    return std::unexpected(std::move(started.error()));
}

void SerialTaskLane::run_jobs(Queue& queue, const shell::TaskToken& token) {
    std::deque<Job> dropped; // released outside the lock: a dropped call answers its caller
    for (;;) {
        Job job;
        {
            const std::scoped_lock lock(queue.mutex);
            // Emptiness is checked and running cleared under one lock, so a concurrent post is
            // either picked up here or starts a new task.
            if (queue.jobs.empty() || token.cancelled()) {
                dropped.swap(queue.jobs);
                queue.running = false;
                break;
            }
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        job();
    }
}

} // namespace korvanel::ui
