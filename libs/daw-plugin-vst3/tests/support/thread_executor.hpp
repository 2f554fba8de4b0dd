#pragma once
// Test double of an installed main-thread executor: one thread of its own that
// runs posted jobs in order, inline when dispatched (not posted) from that thread. It can be
// told to refuse jobs (as a closed event loop does), to refuse only the next
// few, or to accept and then drop them unrun, and says how many wait.
// Destruction drops what is still queued and joins the thread.
// `BlockedThread` holds that thread busy, as a hung main thread would.

#include "daw/plugin_vst3/main_thread_executor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace daw::plugin_vst3::testing {

class ThreadExecutor final : public Vst3MainThreadExecutor {
public:
    enum class Mode { Run, Refuse, Drop };

    ThreadExecutor() : thread_([this] { run(); }) {}
    ~ThreadExecutor() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    [[nodiscard]] bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }

    std::expected<void, std::string> post(MainThreadJob job) override {
        std::unique_lock lock(mutex_);
        if (refuse_next_ > 0) {
            --refuse_next_;
            return std::unexpected(refusal_);
        }
        if (mode_ == Mode::Refuse) return std::unexpected(refusal_);
        if (mode_ == Mode::Drop) {
            lock.unlock();
            [[maybe_unused]] MainThreadJob dropped = std::move(job);
            return {};
        }
        jobs_.push_back(std::move(job));
        lock.unlock();
        wake_.notify_all();
        return {};
    }

    void set_mode(Mode mode, std::string refusal = "event loop closed") {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        refusal_ = std::move(refusal);
    }

    // Refuses the next `count` dispatches from other threads, then goes on as before.
    void refuse_next(std::size_t count, std::string refusal = "event loop busy") {
        std::lock_guard lock(mutex_);
        refuse_next_ = count;
        refusal_ = std::move(refusal);
    }

    // Jobs queued and not yet started.
    [[nodiscard]] std::size_t queued() {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

    [[nodiscard]] std::thread::id thread_id() const { return thread_.get_id(); }

private:
    void run() {
        for (;;) {
            MainThreadJob job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) {
                    std::deque<MainThreadJob> dropped;
                    dropped.swap(jobs_);
                    lock.unlock();
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<MainThreadJob> jobs_;
    Mode mode_ = Mode::Run;
    std::size_t refuse_next_ = 0;
    std::string refusal_;
    bool stopping_ = false;
    std::thread thread_;
};

// Blocks the executor's thread from construction until destruction.
class BlockedThread {
public:
    explicit BlockedThread(ThreadExecutor& executor) {
        std::promise<void> started;
        auto started_future = started.get_future();
        auto release = release_.get_future().share();
        EXPECT_TRUE(executor.dispatch([&started, release] {
            started.set_value();
            release.wait();
        }));
        started_future.wait();
    }
    ~BlockedThread() { release_.set_value(); }

private:
    std::promise<void> release_;
};

// Runs `job` on the executor's thread after every job queued before it and
// returns its result.
template <class Job>
auto on_main_thread(ThreadExecutor& executor, Job job) {
    std::promise<decltype(job())> done;
    auto result = done.get_future();
    EXPECT_TRUE(executor.dispatch([&] { done.set_value(job()); }));
    return result.get();
}

// Waits until every job queued on the executor so far has run.
inline void run_queued(ThreadExecutor& executor) {
    std::promise<void> done;
    auto finished = done.get_future();
    const bool queued = static_cast<bool>(executor.dispatch([&done] { done.set_value(); }));
    EXPECT_TRUE(queued) << "the executor refused the job";
    if (queued) finished.wait();
}

} // namespace daw::plugin_vst3::testing
