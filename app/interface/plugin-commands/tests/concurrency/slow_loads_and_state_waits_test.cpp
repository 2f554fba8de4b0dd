// What goes on while a plug-in takes seconds: a creation of the BlockInit
// bundle (2 s in its initialisation, on the main thread) and the state
// commands waiting for a slow plug-in hold no lock that the engine's other
// senders need. Master commands from two threads and the mixer commands are
// answered at once, and the engine worker "daw-engine" keeps its cycle. The
// bounds are far below the 2 s a held lock would cost; the benchmark measures
// the figures themselves.

#include "../slow_creation_probes.hpp"

#include "korvanel/audio_commands/track_mixer_commands.hpp"

#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SlowLoads, ASlowCreationHoldsUpNeitherMasterCommandsNorTheEngineWorker) {
    ::setenv("DAW_VST3_TEST_BLOCK_MS", "2000", 1);
    // On the heap: freeing it tells the thread sanitizer that its mutexes are gone.
    auto owned = std::make_unique<InstanceCommandRig>(true);
    InstanceCommandRig& rig = *owned;
    rig.run_audio();
    auto cycles = std::make_shared<CycleClock>();
    engine_worker::Engine engine;
    start_timed_engine_worker(engine, rig.engine_state, cycles);
    ASSERT_TRUE(daw::testing::eventually([&] { return cycles->has_cycled(); }));

    const auto started = Clock::now();
    auto creation = std::async(std::launch::async, [&] { return create_block_init_insert(rig, "slow"); });
    TimedSender first(rig.engine_state);
    TimedSender second(rig.engine_state);
    const auto created = creation.get();
    const auto ended = Clock::now();
    std::vector<Clock::duration> latencies = first.stop();
    const auto more = second.stop();
    latencies.insert(latencies.end(), more.begin(), more.end());
    engine.shutdown();
    ::unsetenv("DAW_VST3_TEST_BLOCK_MS");

    ASSERT_TRUE(created) << created.error();
    ASSERT_GE(ended - started, 2s) << "the plug-in did take its time";
    ASSERT_GT(latencies.size(), 100u);
    EXPECT_LT(quantile(latencies, 0.99), 200ms);
    EXPECT_LT(quantile(latencies, 1.0), 500ms);
    EXPECT_LT(cycles->longest_gap(started, ended), 500ms) << "the worker's 16 ms cycle went on";
}

TEST(StateWaits, MixerCommandsGoOnWhileAStateCommandWaitsForASlowPlugIn) {
    auto owned = std::make_unique<InstanceCommandRig>();
    InstanceCommandRig& rig = *owned;
    rig.fakes->offer("Tone", {});
    rig.fakes->offer("Slow", {.state_delay = 2s});
    rig.add("keys", "Tone", kInstrumentSlot, "synth");
    rig.add("keys", "Slow", kInsertSlot, "slow");
    rig.run_audio();
    const auto services = rig.state_services();
    const auto gain_took = [&] {
        const auto started = Clock::now();
        EXPECT_TRUE(audio_commands::set_track_gain(rig.engine_state, rig.instance_map, "keys", -3.0f));
        return Clock::now() - started;
    };

    // A blocking command on its own thread, as the pool runs it.
    auto bundle = std::async(std::launch::async, [&] {
        return plugin_instance_get_state_bundle(services, "slow", PluginIdentifier::vst3("/fake/Slow.vst3", "FAKE"));
    });
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.fakes->probes().back()->state_calls.load() == 1; }));
    EXPECT_LT(gain_took(), 200ms);
    EXPECT_EQ(bundle.wait_for(0s), std::future_status::timeout) << "the capture still waits";
    ASSERT_TRUE(bundle.get());
}

} // namespace
} // namespace korvanel::ui::plugin_commands
