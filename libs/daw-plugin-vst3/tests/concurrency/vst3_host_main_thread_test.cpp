/*
 * Tests how a host runs jobs on its main thread and what a caller gets back when a job cannot run.
 * The executor sits in a slot that copies of a host share; an install or the first job fills it,
 * and later installs are refused. The failure test takes one executor through refusing, dropping
 * and being blocked, and checks the returned error as well as the text on standard error. That
 * text is compared whole, so other output written during a capture would fail the test.
 */
#include "daw/plugin_vst3/main_thread_call.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include "daw/core/thread_name.hpp"
#include "elapsed_pattern.hpp"
#include "thread_executor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using daw::plugin_api::PluginError;
using daw::plugin_api::PluginErrorKind;
using daw::plugin_vst3::run_vst3_controller_main_thread_sync_with_timeout;
using daw::plugin_vst3::StandaloneVst3MainThreadExecutor;
using daw::plugin_vst3::Vst3Host;
using daw::plugin_vst3::testing::BlockedThread;
using daw::plugin_vst3::testing::ThreadExecutor;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// An elapsed time as the messages write it.
using daw::plugin_vst3::testing::kElapsed;

TEST(Vst3HostExecutor, InstallsOnceAndCopiesShareTheSlot) {
    Vst3Host host;
    Vst3Host copy = host;
    auto first = std::make_shared<ThreadExecutor>();
    ASSERT_TRUE(copy.install_main_thread_executor(first));
    EXPECT_EQ(host.main_thread_executor(), first);

    auto second = std::make_shared<ThreadExecutor>();
    auto again = host.install_main_thread_executor(second);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "VST3 main-thread executor is already installed");
    EXPECT_EQ(copy.main_thread_executor(), first);
}

TEST(Vst3HostExecutor, AnEmptySlotFillsWithTheStandaloneThreadAndThenRefusesAnInstall) {
    Vst3Host host;
    EXPECT_EQ(host.main_thread_executor(), nullptr);
    // The job reports the role of the thread it runs on. Asking for the main thread while the slot
    // is empty is what puts the process-wide standalone executor there, so the null check has to
    // come first.
    auto role = host.run_on_main_thread_sync([] { return daw::core::current_thread_role(); });
    ASSERT_TRUE(role) << role.error().display();
    EXPECT_EQ(*role, "vst3-standalone-main");
    EXPECT_EQ(host.main_thread_executor(), StandaloneVst3MainThreadExecutor::process_lifetime());

    auto install = host.install_main_thread_executor(std::make_shared<ThreadExecutor>());
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error(), "VST3 main-thread executor is already installed");
}

TEST(Vst3HostExecutor, RunsJobsOnTheInstalledThreadAndInlineThere) {
    Vst3Host host;
    auto executor = std::make_shared<ThreadExecutor>();
    ASSERT_TRUE(host.install_main_thread_executor(executor));
    auto outer = host.run_on_main_thread_sync([&] {
        // Already on the main thread: the nested job runs at once instead of
        // waiting behind the job that asked for it.
        auto inner = host.run_on_main_thread_sync([&] { return std::this_thread::get_id(); });
        // A failed inner call yields the default thread id, which belongs to no running thread, so
        // the comparison below fails instead of reading a missing value.
        return std::pair(std::this_thread::get_id(), inner.value_or(std::thread::id()));
    });
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->first, executor->thread_id());
    EXPECT_EQ(outer->second, executor->thread_id());

    auto no_result = host.run_on_main_thread_sync([] {});
    EXPECT_TRUE(no_result);
}

TEST(Vst3HostExecutor, HostTaskFailuresAreOtherErrorsWithTheirTexts) {
    auto executor = std::make_shared<ThreadExecutor>();
    // Both hosts queue on the same executor and differ only in how long they wait: 30 s leaves
    // room to tell an early end from a timeout, and 200 ms keeps the timeout case short.
    Vst3Host host(30s);
    Vst3Host impatient_host(200ms);
    ASSERT_TRUE(host.install_main_thread_executor(executor));
    ASSERT_TRUE(impatient_host.install_main_thread_executor(executor));

    executor->set_mode(ThreadExecutor::Mode::Refuse, "event loop closed");
    ::testing::internal::CaptureStderr();
    auto refused = host.run_on_main_thread_sync([] { return 1; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (PluginError{PluginErrorKind::Other, "VST3 main-thread dispatch failed: event loop closed"}));

    executor->set_mode(ThreadExecutor::Mode::Drop);
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    auto dropped = host.run_on_main_thread_sync([] { return 1; });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "a dropped job ends the wait at once";
    // Said as what happened: no thread is blocked, the job never ran.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                MatchesRegex(std::string("\\[vst3\\] main-thread task was dropped unrun after ") + kElapsed +
                             " \\(channel is empty and sending half is closed\\); the main loop ended before it "
                             "could run\n"));
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), (PluginError{PluginErrorKind::Other,
                                            "VST3 main-thread task was dropped unrun: the main loop has ended"}));

    executor->set_mode(ThreadExecutor::Mode::Run);
    // Declared outside the block because the job holds a reference to it and runs only after the
    // timed-out call has returned and the thread is free again.
    std::atomic<bool> late_job_ran = false;
    {
        BlockedThread blocked(*executor);
        ::testing::internal::CaptureStderr();
        auto timed_out = impatient_host.run_on_main_thread_sync([&] { late_job_ran = true; });
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    MatchesRegex(std::string("\\[vst3\\] main-thread task did not complete within ") + kElapsed +
                                 " \\(timed out waiting on channel\\); .*\n"));
        ASSERT_FALSE(timed_out);
        // With a limit of 200 ms the pattern takes 0.2 s up to just under 1 s; a reading such as
        // 1.0 s fails.
        EXPECT_THAT(timed_out.error().message,
                    MatchesRegex(std::string("VST3 main-thread task timed out after 0\\.[2-9][0-9]*s")));
    }
    // This job queues behind the late one, so its success means the late one has run. It goes
    // through the patient host, whose 30 s wait leaves time for that.
    ASSERT_TRUE(host.run_on_main_thread_sync([] {}));
    EXPECT_TRUE(late_job_ran) << "a timeout never cancels the job";
}

} // namespace
