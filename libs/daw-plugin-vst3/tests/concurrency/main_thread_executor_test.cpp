/*
 * Exercises the standalone executor, one thread with a bounded queue shared by the whole process,
 * and dispatch_and_wait, which runs a job on an executor and waits for its result. The standalone
 * tests share that one thread, so each must leave it unblocked, and the test that ends it does so
 * in a child process. The dispatch_and_wait tests use a ThreadExecutor of their own, whose mode
 * makes it run, refuse or drop jobs. Each way a wait can fail has its own kind and text, and these
 * are what the tests compare.
 */
#include "daw/plugin_vst3/main_thread_wait.hpp"
#include "daw/plugin_vst3/standalone_main_thread_executor.hpp"

#include "daw/core/thread_name.hpp"
#include "thread_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using daw::plugin_vst3::dispatch_and_wait;
using daw::plugin_vst3::MainThreadWaitFailure;
using daw::plugin_vst3::StandaloneVst3MainThreadExecutor;
using daw::plugin_vst3::Vst3MainThreadExecutor;
using daw::plugin_vst3::testing::ThreadExecutor;
using namespace std::chrono_literals;

// Runs on the standalone thread and waits there until released, so the queue
// behind it can be filled.
class BlockedStandaloneThread {
public:
    // Returns only once the blocking job is running. By then it has left the queue, so a test can
    // count on every slot being free.
    explicit BlockedStandaloneThread(Vst3MainThreadExecutor& executor) {
        // Shared with the job, because the constructor may return while the job is still inside
        // set_value.
        auto started = std::make_shared<std::promise<void>>();
        auto started_future = started->get_future();
        auto release = release_.get_future().share();
        EXPECT_TRUE(executor.dispatch([started, release] {
            started->set_value();
            release.wait();
        }));
        started_future.wait();
    }
    // Releases even when a failed ASSERT leaves the test early; otherwise the process-wide thread
    // would stay blocked for the tests after it.
    ~BlockedStandaloneThread() { release(); }
    void release() {
        // A promise can be set only once, and a test may release by hand before the destructor
        // does.
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

// Waits until every job queued so far on `executor` has run (the queue may
// still be full for a moment).
void drain(Vst3MainThreadExecutor& executor) {
    // Jobs run in the order they were queued, so once this empty one has run, so have those before
    // it.
    for (;;) {
        auto done = dispatch_and_wait(executor, [] {}, 10s);
        if (done) return;
        // A full queue is the one failure worth another try; any other ends the helper and fails
        // the test.
        ASSERT_EQ(done.error().text, "standalone VST3 lifecycle queue is full");
        std::this_thread::sleep_for(1ms);
    }
}

TEST(StandaloneExecutor, IsOneNamedThreadForTheProcess) {
    auto executor = StandaloneVst3MainThreadExecutor::process_lifetime();
    EXPECT_EQ(executor, StandaloneVst3MainThreadExecutor::process_lifetime());
    EXPECT_FALSE(executor->is_main_thread());

    // Both values are read inside the job, since they depend on the thread that asks.
    auto role = dispatch_and_wait(
        *executor, [&] { return std::pair(daw::core::current_thread_role(), executor->is_main_thread()); }, 10s);
    ASSERT_TRUE(role);
    EXPECT_EQ(role->first, "vst3-standalone-main");
    EXPECT_TRUE(role->second);
}

// Queueing such a job would deadlock a caller that waits for it, as the thread would be waiting
// for itself. The order of the two steps shows that it runs inline.
TEST(StandaloneExecutor, AJobDispatchedFromItsOwnThreadRunsBeforeDispatchReturns) {
    auto executor = StandaloneVst3MainThreadExecutor::process_lifetime();
    auto order = dispatch_and_wait(
        *executor,
        [&] {
            std::vector<std::string> steps;
            EXPECT_TRUE(executor->dispatch([&] { steps.emplace_back("inner job"); }));
            steps.emplace_back("dispatch returned");
            return steps;
        },
        10s);
    ASSERT_TRUE(order);
    EXPECT_EQ(*order, (std::vector<std::string>{"inner job", "dispatch returned"}));
}

TEST(StandaloneExecutor, HoldsEightQueuedJobsAndRefusesTheNinthWithoutRunningIt) {
    auto executor = StandaloneVst3MainThreadExecutor::process_lifetime();
    // Written only on the standalone thread and read after drain, so it needs no lock.
    std::vector<int> ran;
    std::atomic<bool> refused_job_ran = false;
    {
        BlockedStandaloneThread blocked(*executor);
        for (int i = 0; i < 8; ++i) {
            // Each dispatching thread is joined before the next starts, which fixes the queue
            // order at 0 to 7.
            std::thread([&, i] { EXPECT_TRUE(executor->dispatch([&ran, i] { ran.push_back(i); })); }).join();
        }
        // The blocking job is running, not queued, so the eight jobs above fill the queue exactly.
        auto ninth = executor->dispatch([&] { refused_job_ran = true; });
        ASSERT_FALSE(ninth);
        EXPECT_EQ(ninth.error(), "standalone VST3 lifecycle queue is full");
    }
    // Without this wait the check that the refused job never ran could pass merely because it was
    // too early.
    drain(*executor);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(refused_job_ran);
}

// Makes the standalone thread end by throwing from a job while another job is
// queued behind it; exits 0 when the queued job's caller and a later dispatch
// are both told.
[[noreturn]] void end_the_standalone_thread() {
    auto executor = StandaloneVst3MainThreadExecutor::process_lifetime();
    std::optional<std::expected<void, MainThreadWaitFailure>> queued_result;
    {
        BlockedStandaloneThread blocked(*executor);
        // Queued behind the blocking job, so the exception comes only after the release below.
        if (!executor->dispatch([] { throw std::runtime_error("job failed"); })) std::exit(1);
        std::thread waiter([&] { queued_result = dispatch_and_wait(*executor, [] {}, 30s); });
        // Gives the waiter time to queue its job behind the throwing one.
        std::this_thread::sleep_for(100ms);
        // Must come before the join: the waiter cannot get its answer while the standalone thread
        // is blocked.
        blocked.release();
        waiter.join();
    }
    // The queued job is destroyed unrun when the thread ends, and its caller must learn that as a
    // closed channel rather than wait out the 30 s.
    if (!queued_result || queued_result->has_value() ||
        queued_result->error().text != "channel is empty and sending half is closed") {
        std::exit(2);
    }
    auto later = executor->dispatch([] {});
    // The exit codes tell which step failed: 1 the first dispatch, 2 the queued job's answer, 3
    // the later dispatch.
    std::exit(!later && later.error() == "standalone VST3 lifecycle executor disconnected" ? 0 : 3);
}

// The standalone thread lives as long as the process, so its end is watched in
// a child process.
TEST(StandaloneExecutorDeathTest, AThrowingJobEndsTheThreadAndLaterDispatchesFail) {
    // This style runs the test binary afresh for the child. A plain fork would not carry over a
    // standalone thread that earlier tests had already started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_the_standalone_thread(), ::testing::ExitedWithCode(0), "");
}

// Reports the thread on which the last holder of the promise is destroyed. Moving empties the
// source, so moved-from copies stay silent and the promise is set only once.
struct DropRecorder {
    std::shared_ptr<std::promise<std::thread::id>> dropped_on;
    explicit DropRecorder(std::shared_ptr<std::promise<std::thread::id>> promise) : dropped_on(std::move(promise)) {}
    DropRecorder(DropRecorder&& other) noexcept : dropped_on(std::move(other.dropped_on)) {}
    ~DropRecorder() {
        if (dropped_on) dropped_on->set_value(std::this_thread::get_id());
    }
};

// The job is held until the caller has given up, so its result has nobody to go to. That result
// must still be destroyed on the executor's thread, as a plug-in object would have to be.
TEST(DispatchAndWait, ATimeoutLeavesTheJobToRunLaterAndItsResultDiesOnTheExecutorThread) {
    ThreadExecutor executor;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto dropped_on = std::make_shared<std::promise<std::thread::id>>();
    auto drop_thread = dropped_on->get_future();

    auto result = dispatch_and_wait(
        executor,
        [released, dropped_on] {
            released.wait();
            return DropRecorder(dropped_on);
        },
        200ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, MainThreadWaitFailure::Kind::NoReply);
    EXPECT_EQ(result.error().text, "timed out waiting on channel");
    EXPECT_GE(result.error().elapsed, 200ms);

    release.set_value();
    ASSERT_EQ(drop_thread.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(drop_thread.get(), executor.thread_id());
}

// The job is destroyed without running, which closes its channel. The 10 s bound, well under the
// 30 s limit, shows that the wait ended for that reason and not by timing out.
TEST(DispatchAndWait, AJobDroppedUnrunEndsTheWaitAtOnce) {
    ThreadExecutor executor;
    executor.set_mode(ThreadExecutor::Mode::Drop);
    const auto started = std::chrono::steady_clock::now();
    auto result = dispatch_and_wait(executor, [] { return 1; }, 30s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, MainThreadWaitFailure::Kind::Dropped);
    EXPECT_EQ(result.error().text, "channel is empty and sending half is closed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The executor's text is passed on unchanged, and the job must not have run in any form.
TEST(DispatchAndWait, ARefusedDispatchCarriesTheExecutorsText) {
    ThreadExecutor executor;
    executor.set_mode(ThreadExecutor::Mode::Refuse, "event loop closed");
    bool ran = false;
    auto result = dispatch_and_wait(executor, [&] { ran = true; }, 30s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, MainThreadWaitFailure::Kind::DispatchRefused);
    EXPECT_EQ(result.error().text, "event loop closed");
    EXPECT_FALSE(ran);
}

TEST(DispatchAndWait, HandsBackTheJobsResultFromTheExecutorThread) {
    ThreadExecutor executor;
    auto result = dispatch_and_wait(executor, [&] { return executor.is_main_thread(); }, 30s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

} // namespace
