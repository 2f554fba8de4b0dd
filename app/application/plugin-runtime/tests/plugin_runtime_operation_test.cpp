#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <shared_mutex>
#include <thread>

namespace {

using namespace korvanel::plugin_runtime;
using daw::audio_api::testing::ManualMainThreadDispatcher;

// The main thread runs the jobs that operations holding these locks wait for,
// so it must never wait for the locks itself.
TEST(PluginRuntimeOperationDeathTest, TakingTheLocksOnTheMainThreadStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManualMainThreadDispatcher main_thread; // this thread is its main thread
            std::shared_mutex lifecycle;
            PluginInstanceMap map;
            auto guard = lock_plugin_runtime_operation(lifecycle, map, main_thread);
        },
        "plugin runtime lock taken on the main thread");
    EXPECT_DEATH(
        {
            ManualMainThreadDispatcher main_thread;
            PluginInstanceMap map;
            auto operation = map.lock_operation(main_thread);
        },
        "plugin runtime lock taken on the main thread");
}

TEST(PluginRuntimeOperation, OtherThreadsTakeAndReleaseBothLocks) {
    ManualMainThreadDispatcher main_thread;
    std::shared_mutex lifecycle;
    PluginInstanceMap map;
    bool lifecycle_free = false;
    std::thread command([&] {
        {
            auto guard = lock_plugin_runtime_operation(lifecycle, map, main_thread);
            // A restart cannot get in while the operation runs; readers can.
            EXPECT_FALSE(lifecycle.try_lock());
            EXPECT_TRUE(lifecycle.try_lock_shared());
            lifecycle.unlock_shared();
        }
        lifecycle_free = lifecycle.try_lock();
        if (lifecycle_free) lifecycle.unlock();
        auto operation = map.lock_operation(main_thread); // released with the guard
    });
    command.join();
    EXPECT_TRUE(lifecycle_free);
}

} // namespace
