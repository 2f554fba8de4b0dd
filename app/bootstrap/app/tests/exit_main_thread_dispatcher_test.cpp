#include "running_application.hpp"

#include "korvanel/bootstrap/exit_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace korvanel::bootstrap {
namespace {

// While the loop runs a job goes to it; after it has ended the job waits for
// `run_kept_jobs`, which also runs what those jobs dispatch; then jobs are refused.
TEST(ExitMainThreadDispatcher, KeepsTheJobsOfTheExitForTheLastExitOwner) {
    testing::RunningApplication running;
    ExitMainThreadDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.dispatch([] {}).has_value()) << "no main thread before the capture";
    dispatcher.capture_main_thread(running.handle());
    EXPECT_TRUE(dispatcher.is_main_thread());

    std::promise<bool> on_loop;
    ASSERT_TRUE(dispatcher.dispatch([&] { on_loop.set_value(running.handle().is_loop_thread()); }).has_value());
    EXPECT_TRUE(on_loop.get_future().get());

    ASSERT_EQ(running.quit_and_wait(), 0);
    std::vector<int> ran;
    ASSERT_TRUE(dispatcher.dispatch([&] {
        ran.push_back(1);
        EXPECT_TRUE(dispatcher.dispatch([&] { ran.push_back(2); }).has_value());
    }).has_value());
    EXPECT_TRUE(ran.empty()) << "kept, not run on the dispatching thread";
    dispatcher.run_kept_jobs();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(dispatcher.dispatch([] {}).error(), "the main thread takes no more jobs");
}

} // namespace
} // namespace korvanel::bootstrap
