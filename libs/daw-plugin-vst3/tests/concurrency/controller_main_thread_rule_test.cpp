/*
 * Checks how a controller call reaches the main thread through an executor, and what the caller is
 * told when it cannot. With no executor the job runs in place; otherwise it runs on the executor's
 * thread while the caller waits for a limited time. The result has two layers: the outer error
 * belongs to the dispatch, and whatever the job returns, its own error included, sits inside.
 */
#include "daw/plugin_vst3/main_thread_call.hpp"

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
using daw::plugin_vst3::testing::BlockedThread;
using daw::plugin_vst3::testing::ThreadExecutor;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// An elapsed time as the messages write it.
using daw::plugin_vst3::testing::kElapsed;

// A null executor is a valid argument and means that the caller's thread will do.
TEST(ControllerMainThreadRule, WithoutAnExecutorRunsOnTheCallingThread) {
    auto here = run_vst3_controller_main_thread_sync_with_timeout(nullptr, "controller lifecycle",
                                                                  [] { return std::this_thread::get_id(); });
    ASSERT_TRUE(here);
    EXPECT_EQ(*here, std::this_thread::get_id());
}

TEST(ControllerMainThreadRule, PassesTheJobsOwnErrorsThroughUnchanged) {
    auto executor = std::make_shared<ThreadExecutor>();
    auto result = run_vst3_controller_main_thread_sync_with_timeout(
        executor, "activation lifecycle", []() -> std::expected<int, PluginError> {
            return std::unexpected(PluginError{PluginErrorKind::ActivateFailed, "plugin already activated"});
        });
    // The outer result succeeds because the job did run; the job's own failure is one level
    // further in.
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), (PluginError{PluginErrorKind::ActivateFailed, "plugin already activated"}));
}

// A refused dispatch and a timeout share one error kind, so only the message tells them apart. The
// refusal carries the executor's own text, and the timeout names the operation.
TEST(ControllerMainThreadRule, RuleFailuresAreStateFailedAndNameTheOperation) {
    auto executor = std::make_shared<ThreadExecutor>();
    executor->set_mode(ThreadExecutor::Mode::Refuse, "loop gone");
    auto refused = run_vst3_controller_main_thread_sync_with_timeout(executor, "destroy", [] { return 0; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (PluginError{PluginErrorKind::StateFailed, "VST3 controller main-thread dispatch failed: loop gone"}));

    executor->set_mode(ThreadExecutor::Mode::Run);
    // Keeps the executor's thread busy, so the next job is accepted but cannot start within its
    // 100 ms.
    BlockedThread blocked(*executor);
    ::testing::internal::CaptureStderr();
    auto timed_out =
        run_vst3_controller_main_thread_sync_with_timeout(executor, "activation lifecycle", [] { return 0; }, 100ms);
    // A timeout is also reported on stderr, apart from the error returned. The elapsed time varies
    // from run to run, so it is matched by a pattern.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                MatchesRegex(std::string("\\[vst3\\] main-thread activation lifecycle did not complete within ") +
                             kElapsed +
                             " \\(timed out waiting on channel\\); the GUI thread is blocked or the plugin is "
                             "unresponsive\n"));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, PluginErrorKind::StateFailed);
    EXPECT_THAT(timed_out.error().message,
                MatchesRegex(std::string("VST3 controller main-thread activation lifecycle timed out after ") +
                             kElapsed));
}

} // namespace
