/*
 * Runs posted jobs one after another on a single dedicated thread that serves as the VST3 main
 * thread. Executor and thread share a Channel, whose mutex guards the queue and the receiver_gone
 * flag. Starting returns only after the thread has reported its id, so is_main_thread can answer
 * from the first use. A job that throws ends the thread, and later posts are refused.
 */
#include "daw/plugin_vst3/standalone_main_thread_executor.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>

namespace daw::plugin_vst3 {

struct StandaloneVst3MainThreadExecutor::Channel {
    std::mutex mutex;
    std::condition_variable job_ready;
    std::deque<MainThreadJob> jobs;
    bool receiver_gone = false;
};

StandaloneVst3MainThreadExecutor::StandaloneVst3MainThreadExecutor(std::shared_ptr<Channel> channel,
                                                                   std::thread::id thread_id) noexcept
    : channel_(std::move(channel)), thread_id_(thread_id) {}

void StandaloneVst3MainThreadExecutor::run_jobs(const std::shared_ptr<Channel>& channel) {
    for (;;) {
        MainThreadJob job;
        {
            // The lock ends with this block, before the job runs, so a job may itself post without
            // deadlock.
            std::unique_lock lock(channel->mutex);
            // The predicate covers spurious wake-ups and jobs posted before the wait began.
            channel->job_ready.wait(lock, [&] { return !channel->jobs.empty(); });
            job = std::move(channel->jobs.front());
            channel->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // The thread ends as if the job had panicked: the queue closes and
            // the jobs still waiting are dropped, which tells their callers.
            std::deque<MainThreadJob> dropped;
            {
                // The jobs are swapped out under the lock but destroyed after it is released, so
                // their destructors do not run with the mutex held.
                std::lock_guard lock(channel->mutex);
                channel->receiver_gone = true;
                dropped.swap(channel->jobs);
            }
            return;
        }
    }
}

std::shared_ptr<Vst3MainThreadExecutor> StandaloneVst3MainThreadExecutor::start() {
    auto channel = std::make_shared<Channel>();
    std::promise<std::thread::id> started;
    std::future<std::thread::id> thread_id = started.get_future();
    try {
        // The thread holds its own reference to the channel, because it is detached and may
        // outlive the executor.
        std::thread([channel, started = std::move(started)]() mutable {
            core::set_current_thread_role("vst3-standalone-main");
            started.set_value(std::this_thread::get_id());
            run_jobs(channel);
        }).detach();
    } catch (const std::system_error& error) {
        core::fatal_invariant(std::string("spawn standalone VST3 lifecycle executor: ") + error.what());
    }
    std::thread::id id;
    try {
        // Blocks until the new thread has set its id.
        id = thread_id.get();
    } catch (const std::future_error& error) {
        core::fatal_invariant(std::string("standalone VST3 lifecycle executor startup: ") + error.what());
    }
    return std::shared_ptr<Vst3MainThreadExecutor>(new StandaloneVst3MainThreadExecutor(std::move(channel), id));
}

std::shared_ptr<Vst3MainThreadExecutor> StandaloneVst3MainThreadExecutor::process_lifetime() {
    // Never destroyed: the thread keeps running until the process ends.
    static const auto* executor = new std::shared_ptr<Vst3MainThreadExecutor>(start());
    return *executor;
}

bool StandaloneVst3MainThreadExecutor::is_main_thread() const { return std::this_thread::get_id() == thread_id_; }

std::expected<void, std::string> StandaloneVst3MainThreadExecutor::post(MainThreadJob job) {
    {
        std::lock_guard lock(channel_->mutex);
        if (channel_->receiver_gone) return std::unexpected("standalone VST3 lifecycle executor disconnected");
        // The queue is bounded: a full one refuses the job at once instead of making the caller
        // wait.
        if (channel_->jobs.size() >= kQueueCapacity) return std::unexpected("standalone VST3 lifecycle queue is full");
        channel_->jobs.push_back(std::move(job));
    }
    channel_->job_ready.notify_one();
    return {};
}

} // namespace daw::plugin_vst3
