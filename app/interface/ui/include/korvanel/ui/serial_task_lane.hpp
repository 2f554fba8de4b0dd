#pragma once
// Jobs that must run one at a time, in the order they were posted, and off
// the thread that posts them: they run inside a task of the application's
// pool, which takes the next job once one has ended, so a job that waits (for
// a plug-in, for the main thread) holds up only the jobs queued behind it.
// `post` may be called from any thread and never waits for a job; when no
// task can be started it fails with the pool's text, and the jobs still
// queued are dropped unrun. Once the pool shuts down, the jobs not yet started
// are dropped. A job must not throw.

#include "korvanel/shell/task_pool.hpp"

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace korvanel::ui {

class SerialTaskLane {
public:
    using Job = std::move_only_function<void()>;

    std::expected<void, std::string> post(shell::TaskPool& pool, Job job);

private:
    // Shared with the task that runs the jobs, which may outlive the lane.
    struct Queue {
        std::mutex mutex;
        std::deque<Job> jobs;
        bool running = false; // a task of the pool is taking the jobs
    };
    static void run_jobs(Queue& queue, const shell::TaskToken& token);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

} // namespace korvanel::ui
