// The clip runtime commands on a real 8-thread task pool while the test
// renders the engine: one clip's commands take effect in arrival order.

#include "korvanel/audio_commands/clip_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../clip_command_rig.hpp"

namespace korvanel::audio_commands {
namespace {

using namespace testing;
using ClipCommandsTest = ClipCommandRig;

TEST_F(ClipCommandsTest, RegisterShapeAndUnregisterTakeEffectInArrivalOrderOnARealPool) {
    shell::TaskPool pool({.max_threads = 8});
    executor.reset();
    ClipRegisterServices services = register_services();
    services.commands.executor = std::make_shared<audio_clip::TaskPoolClipJobExecutor>(pool);
    // The test's own loop drains the ring; on a loaded machine it may not run for
    // longer than the 100 retries of 1 ms, so each retry waits longer here.
    services.commands.retry_pause = [](std::chrono::milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    for (int round = 0; round < 8; ++round) {
        register_audio_clip(clip(), services);
        update_audio_clip_shape(shape(-6.0f), services.commands);
        unregister_audio_clip("clip", services.commands);
    }
    register_audio_clip(clip(), services);
    update_audio_clip_shape(shape(-6.0f), services.commands);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queues.holds_queue("clip") && std::chrono::steady_clock::now() < deadline) {
        (void)pump(256); // keeps the ring from filling
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(queues.holds_queue("clip")) << "the jobs never finished";
    EXPECT_TRUE(events_sent().empty()) << events_sent().front().second;
    EXPECT_EQ(state->audio_source_ids_for_track("track").size(), 1u);
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    expect_file_at(play_from_start(), gain * kCentre, gain * kCentre);
    unregister_audio_clip("clip", services.commands);
    while (queues.holds_queue("clip") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)pump(256);
    EXPECT_TRUE(silent(pump(256)));
    EXPECT_FALSE(state->clip_source_id("clip"));
}

} // namespace
} // namespace korvanel::audio_commands
