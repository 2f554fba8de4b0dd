// A removal that waits for the main thread while it holds the plug-in runtime
// locks, beside a bypass of another track's instance: the editor takes 500 ms
// to close on the main thread, the bypass shares the locks and answers
// meanwhile, and the main thread goes on turning its loop throughout: a 10 ms
// heartbeat on it stalls only for the close, which is the plug-in's own time
// on that thread.

#include "../instance_command_rig.hpp"
#include "../main_thread_heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RemovalBesideCommandThread, AnotherTracksBypassGoesOnAndTheMainThreadOnlyStallsForTheClose) {
    constexpr auto kClose = 500ms;
    constexpr auto kBeat = 10ms;
    InstanceCommandRig rig;
    rig.fakes->offer("Tone", {.process = writes(0.25f)});
    rig.add("keys", "Tone", kInstrumentSlot, "synth");
    rig.add("pads", "Tone", kInstrumentSlot, "other");
    rig.give_logging_factory("synth", "keys", {.close_delay = kClose});
    rig.open_editor("synth");
    rig.run_audio();

    MainThreadHeartbeat heartbeat(*rig.loop.dispatcher(), kBeat);
    std::this_thread::sleep_for(5 * kBeat);
    const Clock::time_point removal_started = Clock::now();
    auto removal =
        std::async(std::launch::async, [&] { return plugin_instance_remove(rig.remove_services(), "synth"); });
    // The command thread's bypass arrives while the removal waits for the close.
    std::this_thread::sleep_for(kClose / 5);
    auto bypass = std::async(std::launch::async, [&] {
        auto bypassed = plugin_instance_set_bypass(rig.bypass_services(), "other", std::nullopt, true);
        return std::pair{std::move(bypassed), Clock::now()};
    });

    ASSERT_EQ(removal.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(removal.get());
    ASSERT_EQ(bypass.wait_for(10s), std::future_status::ready);
    const auto [bypassed, bypassed_at] = bypass.get();
    EXPECT_TRUE(bypassed) << bypassed.error();
    EXPECT_LT(bypassed_at, removal_started + kClose) << "the bypass waited for the other track's removal";
    std::this_thread::sleep_for(5 * kBeat);
    const auto beats = heartbeat.stop();
    rig.stop_audio();

    // The close keeps the main thread for its 500 ms; no lock ever does (a
    // main thread waiting for the removal's locks would stall for the 30 s
    // the removal then waits for it). The margin is for a loaded machine.
    EXPECT_LT(MainThreadHeartbeat::longest_gap(beats), kClose + 10 * kBeat);
    EXPECT_EQ(rig.window_log->count("close"), 1u);
}

} // namespace
} // namespace korvanel::ui::plugin_commands
