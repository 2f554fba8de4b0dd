/*
 * Checks when TaskPool starts and ends threads, what shutdown does with running and queued jobs,
 * and how a throwing job is handled. Jobs are held at gates or report through promises and
 * atomics, and the test waits on these, so the order of steps does not hang on sleeps. Jobs
 * capture the test's locals by reference and must be done with them before the test returns.
 */
#include "korvanel/shell/task_pool.hpp"

#include "daw/core/thread_name.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::shell {
namespace {

using namespace std::chrono_literals;

struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void push(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    // Returns a copy, so callers can compare it without holding the lock while other threads push.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// A gate jobs wait at until the test opens it.
struct Gate {
    std::promise<void> open_promise;
    // Must stay declared after open_promise, which its initializer uses. A shared future lets
    // several jobs wait on the one gate.
    std::shared_future<void> opened = open_promise.get_future().share();
    // Call once per gate: a second set_value throws.
    void open() { open_promise.set_value(); }
};

TEST(TaskPool, StartsAThreadWhenAllAreBusyUpToTheCap) {
    TaskPool pool(TaskPoolOptions{.max_threads = 3, .idle_timeout = 10s});
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.spawn([&](const TaskToken&) {
            ++started;
            gate.opened.wait();
            ++finished;
        }));
    }
    while (started.load() < 3) std::this_thread::yield();
    // Three jobs are held at the gate, so the other two of the five stay queued until it opens.
    EXPECT_EQ(pool.thread_count(), 3u) << "jobs beyond the cap wait";
    EXPECT_EQ(started.load(), 3);
    gate.open();
    while (finished.load() < 5) std::this_thread::yield();
    pool.shutdown();
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(TaskPool, AtShutdownFinishJobsCompleteAndTheRestAreCancelled) {
    TaskPool pool(TaskPoolOptions{.max_threads = 1, .idle_timeout = 10s});
    Gate gate;
    std::promise<void> running;
    std::atomic<bool> running_saw_cancel{false};
    auto log = std::make_shared<Log>();
    // Occupies the only thread; asked to stop through its token.
    ASSERT_TRUE(pool.spawn([&](const TaskToken& token) {
        running.set_value();
        gate.opened.wait();
        running_saw_cancel = token.cancelled();
    }));
    // Once the first job holds the only thread, the two jobs spawned next are certain to queue.
    running.get_future().wait();
    struct DropNote {
        std::shared_ptr<Log> log;
        // Runs when the queued job's closure is destroyed, so "dropped" is logged even though the
        // job's body never ran.
        ~DropNote() {
            if (log) log->push("dropped");
        }
    };
    ASSERT_TRUE(pool.spawn([note = std::make_shared<DropNote>(log)](const TaskToken&) {
        note->log->push("cancellable ran");
    }));
    // Starts as true so that the final check passes only if the job ran and stored false.
    std::atomic<bool> save_saw_cancel{true};
    ASSERT_TRUE(pool.spawn(
        [&, log](const TaskToken& token) {
            save_saw_cancel = token.cancelled();
            log->push("save ran");
        },
        AtExit::Finish));

    // shutdown waits for the job held at the gate, so it needs its own thread while this one goes
    // on to open it.
    std::jthread stopper([&] { pool.shutdown(); });
    while (log->snapshot().empty()) std::this_thread::yield(); // the queued cancellable job is dropped first
    gate.open();
    stopper.join();
    EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"dropped", "save ran"}));
    EXPECT_TRUE(running_saw_cancel.load());
    EXPECT_FALSE(save_saw_cancel.load()) << "a finish-at-exit job is never told to stop";
    // After shutdown, spawn returns an error and does not queue the job.
    auto refused = pool.spawn([](const TaskToken&) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "task pool is shutting down");
}

TEST(TaskPool, IdleThreadsEndAndThePoolStartsNewOnes) {
    // With a 1 ms timeout each round can wait for the thread count to reach zero, which forces the
    // next spawn to start a new thread.
    TaskPool pool(TaskPoolOptions{.max_threads = 4, .idle_timeout = 1ms});
    for (int round = 0; round < 3; ++round) {
        std::promise<std::string> role;
        ASSERT_TRUE(pool.spawn([&](const TaskToken&) { role.set_value(daw::core::current_thread_role()); }));
        EXPECT_EQ(role.get_future().get(), "korvanel-task");
        while (pool.thread_count() != 0) std::this_thread::yield();
    }
}

TEST(TaskPool, AThrowingJobEndsWithOneLineAndThePoolGoesOn) {
    TaskPool pool(TaskPoolOptions{.max_threads = 1, .idle_timeout = 10s});
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(pool.spawn([](const TaskToken&) { throw std::runtime_error("decoder exploded"); }));
    std::promise<void> after;
    // With a single thread this job can start only after the throwing one has ended, so the error
    // line is already written when the capture is read.
    ASSERT_TRUE(pool.spawn([&](const TaskToken&) { after.set_value(); }));
    after.get_future().wait();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[task-pool] task ended by an exception: decoder exploded\n");
}

} // namespace
} // namespace korvanel::shell
