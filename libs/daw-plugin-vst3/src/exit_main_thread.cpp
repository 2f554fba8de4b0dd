/*
 * Lets one thread act as the main thread during exit: serve runs queued jobs until no coordinator
 * is left or the deadline passes. Jobs and the coordinator count change under mutex_, and changed_
 * wakes the loop for either. serving_ names the one executor whose jobs are accepted;
 * open_for_coordinators may set it earlier, so that jobs queue up before serve begins. Whichever
 * call creates the executor must run on the thread that will serve, because it records that
 * thread's id.
 */
#include "daw/plugin_vst3/exit_main_thread.hpp"

#include <string>
#include <utility>

namespace daw::plugin_vst3 {

// Queues into `serve` while it is the serving executor; refuses once `serve`
// has returned. Reached only through the host, so the exit state outlives it.
class ExitMainThread::Executor final : public Vst3MainThreadExecutor {
public:
    Executor(ExitMainThread& exit, std::thread::id main_thread) noexcept : exit_(exit), main_thread_(main_thread) {}

    [[nodiscard]] bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    // `serve` runs what it is given in order, also what its own jobs dispatch.
    std::expected<void, std::string> dispatch(MainThreadJob job) override { return post(std::move(job)); }

    std::expected<void, std::string> post(MainThreadJob job) override {
        {
            const std::lock_guard lock(exit_.mutex_);
            // Compares identity, not mere presence: an executor kept from an earlier serve stays
            // refused while a newer one serves.
            if (exit_.serving_.get() != this) return std::unexpected(std::string("the main thread takes no more jobs"));
            exit_.jobs_.push_back(std::move(job));
        }
        exit_.changed_.notify_all();
        return {};
    }

private:
    ExitMainThread& exit_;
    const std::thread::id main_thread_;
};

namespace {

thread_local bool on_coordinator_thread = false;

} // namespace

void ExitMainThread::enter_coordinator_thread() noexcept { on_coordinator_thread = true; }

void ExitMainThread::open_for_coordinators() {
    const std::lock_guard lock(mutex_);
    if (!serving_) serving_ = std::make_shared<Executor>(*this, std::this_thread::get_id());
}

ExitMainThread::RunningCoordinator::RunningCoordinator(std::shared_ptr<ExitMainThread> exit) : exit_(std::move(exit)) {
    const std::lock_guard lock(exit_->mutex_);
    ++exit_->running_coordinators_;
}

ExitMainThread::RunningCoordinator::~RunningCoordinator() {
    if (!exit_) return;
    {
        const std::lock_guard lock(exit_->mutex_);
        --exit_->running_coordinators_;
    }
    exit_->changed_.notify_all();
}

std::shared_ptr<Vst3MainThreadExecutor> ExitMainThread::serving_executor() const {
    const std::lock_guard lock(mutex_);
    if (serving_every_thread_ || on_coordinator_thread) return serving_;
    return nullptr;
}

std::size_t ExitMainThread::running_coordinators() const {
    const std::lock_guard lock(mutex_);
    return running_coordinators_;
}

bool ExitMainThread::serve(std::move_only_function<void()> release, std::chrono::steady_clock::time_point deadline) {
    {
        const std::lock_guard lock(mutex_);
        if (!serving_) serving_ = std::make_shared<Executor>(*this, std::this_thread::get_id());
        serving_every_thread_ = true;
    }
    // Called without the lock and after the executor is visible to every thread, so work it sets
    // going can post at once.
    release();
    std::unique_lock lock(mutex_);
    // The deadline is checked between jobs only; a job that has started runs to its end.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!jobs_.empty()) {
            MainThreadJob job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr; // what it held goes before the lock is taken again
            lock.lock();
            continue;
        }
        // Reached only with an empty queue, so jobs already posted run before the loop ends for
        // lack of coordinators.
        if (running_coordinators_ == 0) break;
        changed_.wait_until(lock, deadline);
    }
    const bool ended = running_coordinators_ == 0;
    serving_.reset();
    serving_every_thread_ = false;
    // Destroying a job may run code that posts again, which would deadlock on mutex_ if it were
    // held.
    std::deque<MainThreadJob> unrun;
    unrun.swap(jobs_);
    lock.unlock();
    return ended; // `unrun` is dropped here, outside the lock
}

} // namespace daw::plugin_vst3
