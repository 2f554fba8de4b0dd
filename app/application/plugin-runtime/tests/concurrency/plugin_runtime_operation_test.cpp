#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <future>
#include <shared_mutex>
#include <string>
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

// An operation taken alone never interleaves with any other: each bumps a
// counter twice with a yield in between, and no one sees an odd value on
// entry. Shared operations may run side by side, and one of them is seen
// inside while others still are.
TEST(PluginRuntimeOperation, AnOperationAloneExcludesEveryOtherAndSharedOnesOverlap) {
    ManualMainThreadDispatcher main_thread;
    std::shared_mutex lifecycle;
    PluginInstanceMap map;
    std::mutex steps_mutex;
    int steps = 0;        // odd while an operation alone is inside
    int sharers_in = 0;   // shared operations inside
    int most_sharers = 0; // the most seen inside together
    std::atomic<int> torn{0};
    const auto enter_alone = [&] {
        const std::scoped_lock lock(steps_mutex);
        if (steps % 2 != 0 || sharers_in != 0) ++torn;
        ++steps;
    };
    const auto leave_alone = [&] {
        const std::scoped_lock lock(steps_mutex);
        ++steps;
    };
    std::vector<std::thread> commands;
    for (int t = 0; t < 6; ++t) {
        commands.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if ((i + t) % 3 == 0) {
                    const auto guard = lock_plugin_runtime_operation_alone(lifecycle, map, main_thread);
                    enter_alone();
                    std::this_thread::yield();
                    leave_alone();
                } else {
                    const auto guard = lock_plugin_runtime_operation(lifecycle, map, main_thread);
                    {
                        const std::scoped_lock lock(steps_mutex);
                        if (steps % 2 != 0) ++torn;
                        most_sharers = std::max(most_sharers, ++sharers_in);
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    const std::scoped_lock lock(steps_mutex);
                    --sharers_in;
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
    EXPECT_EQ(steps, 2 * 400);
    EXPECT_GT(most_sharers, 1) << "shared operations ran side by side";
}

// An operation waiting to run alone keeps shared operations that come after it
// out until it has run, so a stream of them never starves it.
TEST(PluginRuntimeOperation, AnOperationWaitingToRunAloneGoesBeforeLaterSharedOnes) {
    ManualMainThreadDispatcher main_thread;
    std::shared_mutex lifecycle;
    PluginInstanceMap map;
    std::vector<std::string> order;
    std::mutex order_mutex;
    const auto note = [&](std::string what) {
        const std::scoped_lock lock(order_mutex);
        order.push_back(std::move(what));
    };
    std::promise<void> first_in;
    std::promise<void> first_ends;
    std::thread first([&] {
        const auto operation = map.share_operation(main_thread);
        first_in.set_value();
        first_ends.get_future().wait();
    });
    first_in.get_future().wait();
    std::thread alone([&] {
        const auto operation = map.lock_operation(main_thread);
        note("alone");
    });
    std::this_thread::sleep_for(50ms); // the lone operation now waits for the first
    std::thread later([&] {
        const auto operation = map.share_operation(main_thread);
        note("later shared");
    });
    std::this_thread::sleep_for(50ms);
    {
        const std::scoped_lock lock(order_mutex);
        EXPECT_TRUE(order.empty()) << "neither got in while the first shared operation ran";
    }
    first_ends.set_value();
    first.join();
    alone.join();
    later.join();
    EXPECT_EQ(order, (std::vector<std::string>{"alone", "later shared"}));
}

} // namespace
