#pragma once
// Where the clip register queue runs the jobs whose turn has come: an
// executor takes each job and runs it later on a thread of its own. A job it
// refuses or drops unrun is destroyed unrun, which skips that job's turn, so
// an executor never has to report a refusal. The application's executor
// spawns on the task pool (cancelled at exit). Any thread may submit.

#include <functional>

#include "korvanel/shell/task_pool.hpp"

namespace korvanel::audio_clip {

using ClipJob = std::move_only_function<void()>;

class ClipJobExecutor {
public:
    virtual ~ClipJobExecutor() = default;
    // Never throws; a job that throws has ended its turn when the exception leaves it.
    virtual void submit(ClipJob job) noexcept = 0;

protected:
    ClipJobExecutor() = default;
    ClipJobExecutor(const ClipJobExecutor&) = default;
    ClipJobExecutor& operator=(const ClipJobExecutor&) = default;
};

// Spawns each job on `pool`, which must outlive the executor; a refused spawn
// ("task pool is shutting down") or a job the pool drops at exit skips its turn.
class TaskPoolClipJobExecutor final : public ClipJobExecutor {
public:
    explicit TaskPoolClipJobExecutor(shell::TaskPool& pool) noexcept : pool_(&pool) {}
    void submit(ClipJob job) noexcept override;

private:
    shell::TaskPool* pool_;
};

} // namespace korvanel::audio_clip
