// Four figures of the live plug-in instance commands against a running
// engine at 48 kHz / 256 frames on the fake back end, with the application's
// plug-in control worker:
// 1. The latency of a "set_track_gain" body while "plugin_instance_get_state_bundle"
//    waits for a plug-in that takes 2 s to give its state, on a thread of its
//    own as the plug-in operations lane runs it. Target: at most two block
//    periods (10.7 ms); reported as p50_ms, p99_ms and max_ms.
// 2. The same while "plugin_instance_get_state" waits.
// 3. 200 Gain inserts (the VST3 test bundle, its main thread a loop of the
//    program) created and removed one after the other. Target: no instance
//    quarantined, resident memory within 5 % of where it started after ten
//    warm-up rounds; reported as quarantined, rss_start_kib, rss_end_kib,
//    rss_growth_pct and ms_per_round. Removal here is the engine command and
//    the registrations dropped by hand.
// 4. While a BlockInit insert (2 s in its initialisation, on the main thread)
//    is created, master commands sent from two other threads, 1 ms apart, and
//    the engine worker's 16 ms cycle. Target: sends answered within 1 ms at
//    p99, no pause of the worker above two cycles; reported as send_p99_ms,
//    send_max_ms, sends, max_cycle_gap_cycles and creation_ms.

#include <benchmark/benchmark.h>

#include "instance_command_rig.hpp"
#include "slow_creation_probes.hpp"

#include "korvanel/audio_commands/track_mixer_commands.hpp"

#include "daw/core/plugin_slot_kind.hpp"
#include "daw/engine/source_ids.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"

#include "test_instances.hpp"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvanel::ui::plugin_commands;
using namespace korvanel::ui::plugin_commands::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kGainCalls = 200;
constexpr double kTwoBlocksMs = 2.0 * 256.0 / 48.0;

// The running rig: an instrument on "keys" with an insert whose state calls take 2 s.
struct SlowStateRig {
    InstanceCommandRig rig;
    SlowStateRig() {
        rig.fakes->offer("Tone", {});
        rig.fakes->offer("Slow", {.state_delay = 2s});
        rig.add("keys", "Tone", kInstrumentSlot, "synth");
        rig.add("keys", "Slow", kInsertSlot, "slow");
        rig.run_audio();
    }
    void wait_for_state_calls(std::uint64_t count) {
        while (rig.fakes->probes().back()->state_calls.load() < count) std::this_thread::sleep_for(1ms);
    }
};

// Times `kGainCalls` gain changes, 1 ms apart, and reports their quantiles.
void time_gain_calls(benchmark::State& state, SlowStateRig& slow) {
    std::vector<double> ms;
    ms.reserve(kGainCalls);
    for (int i = 0; i < kGainCalls; ++i) {
        const auto started = Clock::now();
        (void)korvanel::audio_commands::set_track_gain(slow.rig.engine_state, slow.rig.instance_map, "keys",
                                                       static_cast<float>(-(i % 12)));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        std::this_thread::sleep_for(1ms);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["max_ms"] = ms.back();
    state.counters["target_ms"] = kTwoBlocksMs;
}

// Times the gain calls while `wait` (a state command, answering whether it
// succeeded) waits for the slow plug-in on a thread of its own.
template <typename Wait>
void time_gain_calls_while(benchmark::State& state, Wait wait) {
    SlowStateRig slow;
    for (auto _ : state) {
        const std::uint64_t calls = slow.rig.fakes->probes().back()->state_calls.load();
        auto waiting = std::async(std::launch::async, [&] { return wait(slow.rig.state_services()); });
        slow.wait_for_state_calls(calls + 1);
        time_gain_calls(state, slow);
        if (!waiting.get()) state.SkipWithError("the state command failed");
    }
}

void BM_SetTrackGainWhileAStateBundleWaits(benchmark::State& state) {
    time_gain_calls_while(state, [](const PluginStateServices& services) {
        return plugin_instance_get_state_bundle(services, "slow", PluginIdentifier::vst3("/fake/Slow.vst3", "FAKE"))
            .has_value();
    });
}
BENCHMARK(BM_SetTrackGainWhileAStateBundleWaits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetTrackGainWhileAStateReadWaits(benchmark::State& state) {
    time_gain_calls_while(state, [](const PluginStateServices& services) {
        return plugin_instance_get_state(services, "slow").has_value();
    });
}
BENCHMARK(BM_SetTrackGainWhileAStateReadWaits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// "VmRSS:" of /proc/self/status, in KiB.
double resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
    }
    return 0.0;
}

// One Gain on the master, then its slot taken out of the engine and every
// record of it dropped; what the audio thread retired is released here.
bool create_and_remove_gain(InstanceCommandRig& rig, int round) {
    const std::string id = "gain-" + std::to_string(round);
    const auto gain = daw::plugin_vst3::testing::gain_class();
    auto created = rig.create({.track_id = "__master__",
                               .plugin_id = gain.path + "|" + gain.class_id,
                               .slot = "insert",
                               .instance_id = id});
    if (!created) return false;
    const AudioSourceId source = source_of(id);
    if (!rig.engine_state.send(daw::engine::MasterCommand::RemovePluginSlot{daw::core::PluginSlotKind::effect(0),
                                                                            daw::engine::kMasterBusSourceId})) {
        return false;
    }
    rig.pump(1);
    auto retired = rig.engine_state.with_engine([](daw::engine::AudioEngine* engine) { return engine->take_graveyard_items(); });
    retired.clear();
    rig.instance_map.entries()->erase(source);
    rig.instance_map.effect_chains()->erase(daw::engine::kMasterBusSourceId);
    (void)rig.params.deregister(source);
    rig.latencies.unregister_source(source);
    (void)rig.window_registry.deregister(source);
    return true;
}

void BM_CreateAndRemoveTwoHundredGainInserts(benchmark::State& state) {
    InstanceCommandRig rig(true);
    for (int round = 0; round < 10; ++round) {
        if (!create_and_remove_gain(rig, round)) return state.SkipWithError("a warm-up round failed");
    }
    const std::size_t quarantined = daw::plugin_vst3::quarantined_count();
    const double start_kib = resident_kib();
    double round_ms = 0.0;
    for (auto _ : state) {
        const auto started = Clock::now();
        for (int round = 10; round < 210; ++round) {
            if (!create_and_remove_gain(rig, round)) return state.SkipWithError("a round failed");
        }
        round_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count() / 200.0;
    }
    const double end_kib = resident_kib();
    state.counters["quarantined"] = static_cast<double>(daw::plugin_vst3::quarantined_count() - quarantined);
    state.counters["rss_start_kib"] = start_kib;
    state.counters["rss_end_kib"] = end_kib;
    state.counters["rss_growth_pct"] = 100.0 * (end_kib - start_kib) / start_kib;
    state.counters["ms_per_round"] = round_ms;
}
BENCHMARK(BM_CreateAndRemoveTwoHundredGainInserts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MasterSendsWhileABlockInitCreationWaits(benchmark::State& state) {
    ::setenv("DAW_VST3_TEST_BLOCK_MS", "2000", 1);
    InstanceCommandRig rig(true);
    rig.run_audio();
    auto cycles = std::make_shared<CycleClock>();
    korvanel::engine_worker::Engine engine;
    start_timed_engine_worker(engine, rig.engine_state, cycles);
    const auto deadline = Clock::now() + 5s;
    while (!cycles->has_cycled() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::expected<std::string, std::string> created = std::unexpected(std::string("not run"));
    std::vector<Clock::duration> latencies;
    Clock::time_point started;
    Clock::time_point ended;
    for (auto _ : state) {
        if (!cycles->has_cycled()) break;
        started = Clock::now();
        auto creation = std::async(std::launch::async, [&] { return create_block_init_insert(rig, "slow"); });
        TimedSender first(rig.engine_state);
        TimedSender second(rig.engine_state);
        created = creation.get();
        ended = Clock::now();
        latencies = first.stop();
        const auto more = second.stop();
        latencies.insert(latencies.end(), more.begin(), more.end());
    }
    engine.shutdown();
    ::unsetenv("DAW_VST3_TEST_BLOCK_MS");
    if (!cycles->has_cycled()) return state.SkipWithError("the engine worker never cycled");
    if (!created) return state.SkipWithError(("the creation failed: " + created.error()).c_str());
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["send_p99_ms"] = ms(quantile(latencies, 0.99));
    state.counters["send_max_ms"] = ms(quantile(latencies, 1.0));
    state.counters["sends"] = static_cast<double>(latencies.size());
    state.counters["max_cycle_gap_cycles"] =
        ms(cycles->longest_gap(started, ended)) / ms(korvanel::engine_worker::kCyclePeriod);
    state.counters["creation_ms"] = ms(ended - started);
    state.counters["target_send_p99_ms"] = 1.0;
    state.counters["target_gap_cycles"] = 2.0;
}
BENCHMARK(BM_MasterSendsWhileABlockInitCreationWaits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
