#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using namespace korvanel::plugin_runtime;
using daw::audio_api::testing::ManualMainThreadDispatcher;
using namespace std::chrono_literals;

TEST(PluginRuntimeOperation, WaitsWhileARestartHoldsTheLifecycleLock) {
    ManualMainThreadDispatcher main_thread;
    std::shared_mutex lifecycle;
    PluginInstanceMap map;
    std::unique_lock restart(lifecycle);
    std::atomic<bool> entered{false};
    std::thread command([&] {
        auto guard = lock_plugin_runtime_operation(lifecycle, map, main_thread);
        entered = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered.load());
    restart.unlock();
    command.join();
    EXPECT_TRUE(entered.load());
}

// Operations never interleave: each one bumps a counter twice with a yield in
// between, and nobody sees an odd value on entry.
TEST(PluginRuntimeOperation, SerialisesOperationsOnManyThreads) {
    ManualMainThreadDispatcher main_thread;
    std::shared_mutex lifecycle;
    PluginInstanceMap map;
    int steps = 0; // guarded by the operation lock only
    std::atomic<int> torn{0};
    std::vector<std::thread> commands;
    for (int t = 0; t < 6; ++t) {
        commands.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if ((i + t) % 3 == 0) {
                    auto operation = map.lock_operation(main_thread); // a state command
                    if (steps % 2 != 0) ++torn;
                    ++steps;
                    std::this_thread::yield();
                    ++steps;
                } else {
                    auto guard = lock_plugin_runtime_operation(lifecycle, map, main_thread);
                    if (steps % 2 != 0) ++torn;
                    ++steps;
                    std::this_thread::yield();
                    ++steps;
                }
            }
        });
    }
    // A restart now and then takes the lifecycle lock for writing.
    for (int i = 0; i < 20; ++i) {
        const std::unique_lock restart(lifecycle);
        std::this_thread::yield();
    }
    for (auto& command : commands) command.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(steps, 6 * 200 * 2);
}

} // namespace
