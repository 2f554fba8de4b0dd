#include "running_application.hpp"

#include "korvanel/bootstrap/exit_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;

// While the loop runs a job goes to it. From the loop's exit on, a job is
// refused at once, so a worker stopping at exit that posts a job and waits for
// it ends instead of waiting for a loop that no longer turns.
TEST(ExitMainThreadDispatcher, FromTheLoopsExitOnAJobIsRefusedAtOnce) {
    auto dispatcher = std::make_shared<ExitMainThreadDispatcher>();
    EXPECT_FALSE(dispatcher->dispatch([] {}).has_value()) << "no main thread before the capture";
    std::string refusal;
    bool waited_in_vain = false;
    testing::RunningApplication running([&](shell::AppBuilder& builder) {
        // The newest exit owner, so the first to run.
        builder.handle().add_exit_owner([&, dispatcher] {
            std::thread worker([&] {
                std::promise<void> ran;
                auto posted = dispatcher->dispatch([&ran] { ran.set_value(); });
                if (!posted) {
                    refusal = posted.error();
                    return;
                }
                waited_in_vain = ran.get_future().wait_for(10s) != std::future_status::ready;
            });
            worker.join();
        });
    });
    dispatcher->capture_main_thread(running.handle());
    EXPECT_TRUE(dispatcher->is_main_thread());

    std::promise<bool> on_loop;
    ASSERT_TRUE(dispatcher->dispatch([&] { on_loop.set_value(running.handle().is_loop_thread()); }).has_value());
    EXPECT_TRUE(on_loop.get_future().get());

    ASSERT_EQ(running.quit_and_wait(), 0);
    EXPECT_EQ(refusal, "event loop is shutting down");
    EXPECT_FALSE(waited_in_vain) << "a job was kept for a loop that had ended";
    dispatcher->close();
    EXPECT_EQ(dispatcher->dispatch([] {}).error(), "the main thread takes no more jobs");
}

} // namespace
} // namespace korvanel::bootstrap
