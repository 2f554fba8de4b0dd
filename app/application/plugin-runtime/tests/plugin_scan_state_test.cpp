// The scan run's flags and the owner of the scan thread, with plain threads
// that run until the shared cancel flag is set (or a test lets them end).

#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace korvanel::plugin_runtime {
namespace {

using namespace std::chrono_literals;

TEST(PluginScanState, OneRunAtATimeAndTheCancelFlagLastsUntilTheNextStart) {
    PluginScanState state;
    state.request_cancel();
    EXPECT_TRUE(state.cancel_requested()) << "a cancel while idle is kept";
    ASSERT_TRUE(state.try_acquire_for_new_scan());
    EXPECT_TRUE(state.running());
    // A cancel left over from idle time would otherwise stop the new scan at once.
    EXPECT_FALSE(state.cancel_requested()) << "an accepted start clears it";
    EXPECT_FALSE(state.try_acquire_for_new_scan());
    state.request_cancel();
    EXPECT_FALSE(state.try_acquire_for_new_scan()) << "a refused start changes nothing";
    EXPECT_TRUE(state.cancel_requested());
    state.release_run();
    EXPECT_FALSE(state.running());
    // Releasing the run leaves the flag alone, so it can still be seen after the end that the run
    // was cancelled.
    EXPECT_TRUE(state.cancel_requested());
    EXPECT_TRUE(state.cancel_flag().load());
}

// A scan stand-in: runs until cancelled or let go, then releases the run.
struct FakeScan {
    std::shared_ptr<PluginScanState> state;
    std::shared_ptr<std::atomic<bool>> let_go = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> saw_cancel = std::make_shared<std::atomic<bool>>(false);

    // Takes the run before the thread exists, and the thread gives it back at its end. The state
    // must therefore be idle when this is called.
    PluginScanWorkerHandle start() {
        EXPECT_TRUE(state->try_acquire_for_new_scan());
        // Copies the shared pointers and does not capture `this`, so the thread does not depend on
        // the lifetime of the FakeScan.
        return PluginScanWorkerHandle(state, std::thread([state = state, let_go = let_go, saw_cancel = saw_cancel] {
            while (!let_go->load() && !state->cancel_requested()) std::this_thread::sleep_for(1ms);
            // Stored before the run is released, because a test waits for running() to turn false
            // and then reads it.
            saw_cancel->store(state->cancel_requested());
            state->release_run();
        }));
    }
};

TEST(PluginScanWorkerOwner, ANewScanReplacesAFinishedOneWithoutCancellingItself) {
    auto state = std::make_shared<PluginScanState>();
    PluginScanWorkerOwner owner;
    FakeScan first{state};
    ASSERT_TRUE(owner.install(first.start()));
    // Lets the first thread end by itself. Its handle stays with the owner, so the next install
    // meets a scan that is finished but not yet joined.
    first.let_go->store(true);
    while (state->running()) std::this_thread::sleep_for(1ms);

    FakeScan second{state};
    ASSERT_TRUE(owner.install(second.start()));
    EXPECT_FALSE(state->cancel_requested()) << "joining the finished scan must not touch the shared flag";
    EXPECT_TRUE(state->running());
    // Ends the second scan without a cancel, so that a set saw_cancel could come from nothing but
    // the replacement.
    second.let_go->store(true);
    while (state->running()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(*second.saw_cancel);
}

TEST(PluginScanWorkerOwner, ShutdownCancelsAndJoinsTheScanAndRefusesLaterOnes) {
    auto state = std::make_shared<PluginScanState>();
    PluginScanWorkerOwner owner;
    FakeScan running{state};
    ASSERT_TRUE(owner.install(running.start()));
    owner.shutdown();
    EXPECT_TRUE(*running.saw_cancel);
    EXPECT_FALSE(state->running()) << "joined before shutdown returned";
    // Shutting down twice is allowed; the second call finds no scan to join.
    owner.shutdown();

    // Starting clears the cancel flag that the shutdown had set, so the cancel seen below must
    // come from the refused install.
    FakeScan late{state};
    EXPECT_FALSE(owner.install(late.start()));
    EXPECT_TRUE(*late.saw_cancel) << "the refused scan was cancelled";
    EXPECT_FALSE(state->running()) << "and joined";
}

TEST(PluginScanWorkerHandle, DroppingOneThatHoldsItsThreadCancelsAndJoins) {
    auto state = std::make_shared<PluginScanState>();
    FakeScan scan{state};
    {
        PluginScanWorkerHandle handle = scan.start();
        // The thread moves along with the handle. `moved` is destroyed first and has to cancel and
        // join, while the emptied `handle` must do nothing.
        PluginScanWorkerHandle moved = std::move(handle);
    }
    EXPECT_TRUE(*scan.saw_cancel);
    EXPECT_FALSE(state->running());
}

} // namespace
} // namespace korvanel::plugin_runtime
