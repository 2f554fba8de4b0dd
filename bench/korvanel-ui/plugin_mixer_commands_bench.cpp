// The plug-in and mixer command adapters, each timed on the calling thread
// from its call's context to its answer (no dispatcher), against the
// application's state:
// 1. "set_track_gain" on a track of 64 clip sources that owns its chain (one
//    owner command). Target: adapter time at most 50 us; reported as p50_us,
//    p99_us.
// 2. "set_track_folder_bus" on the same track (64 targets, one list command)
//    while the fake back end's thread drains the ring once per 512-frame block
//    at 48 kHz. Target: at most 200 us and no failure; reported as p50_us,
//    p99_us and failures.
// 3. "plugin_scan_status" at 1,000 calls/s while a scan runs (a hanging probe
//    holds it). Target: adapter p99 at most 10 us, no lock taken; the round
//    trip through the dispatcher and "korvanel-command" beside it.
// 4. "plugin_instance_get_param_values" of an instance of 2,000 parameters.
//    Target: at most 200 us.

#include "running_dispatcher.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"
#include "korvanel/ui/command_context.hpp"
#include "korvanel/ui/plugin_catalog_commands.hpp"
#include "korvanel/ui/plugin_instance_commands.hpp"
#include "korvanel/ui/track_mixer_commands.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvanel;
using Clock = std::chrono::steady_clock;
using Adapter = void (*)(ui::CommandContext&);

class SilentSource final : public daw::audio_api::AudioSource {
public:
    void render(std::uint64_t, std::uint32_t, std::span<float>) noexcept override {}
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "silent"; }
};

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

shell::AppSettings no_folders() {
    shell::AppSettings settings;
    settings.folders = shell::AppFolders{};
    return settings;
}

// One call of `adapter` on this thread: microseconds to its answer, and whether it resolved.
std::pair<double, bool> time_adapter(const shell::AppHandle& app, Adapter adapter, const char* name,
                                     const char* payload) {
    Clock::time_point answered_at;
    bool resolved = false;
    shell::CommandReply reply(name, [&](shell::CommandOutcome outcome) {
        answered_at = Clock::now();
        resolved = outcome.resolved;
    });
    const auto started = Clock::now();
    {
        ui::CommandContext call(app, shell::CommandCall{name, shell::JsonPayload{payload}, std::move(reply)});
        adapter(call);
    }
    return {std::chrono::duration<double, std::micro>(answered_at - started).count(), resolved};
}

// A running engine whose fake device drains the ring once per 512-frame block,
// with one track "pads" of 64 clip sources that owns its chain, and a thread
// that takes what the audio thread retires every 16 ms, as the engine
// worker's cycle does.
struct MixerBench {
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend =
        audio_engine::testing::fake_backend_with_output(48'000, 512);
    std::shared_ptr<audio_engine::AudioEngineState> audio = std::make_shared<audio_engine::AudioEngineState>();
    bench::RunningDispatcher running{no_folders(), [this](shell::AppBuilder& builder) {
                                         builder.manage(audio).manage(std::make_shared<plugin_runtime::PluginInstanceMap>());
                                     }};

    std::jthread graveyard;

    MixerBench() {
        backend->set_output_driver(daw::audio_device::FakeOutputDriver::Thread);
        audio->store_engine(audio_engine::testing::start_fake_engine(backend));
        graveyard = std::jthread([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                (void)audio->with_engine([](daw::engine::AudioEngine* engine) { return engine->take_graveyard_items(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
        for (std::uint64_t i = 0; i < 64; ++i) {
            const daw::core::AudioSourceId id{200'000 + i};
            send_patiently(audio_engine::MasterCommand::AddSource{id, std::make_unique<SilentSource>()});
            audio->register_clip_source("pads-" + std::to_string(i), "pads", id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    void send_patiently(audio_engine::MasterCommand command) {
        while (true) {
            std::vector<audio_engine::MasterCommand> list;
            list.push_back(std::move(command));
            auto sent = audio->send_list(std::move(list));
            if (sent) return;
            command = std::move(sent.error().commands.front());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// Calls spaced by `spacing`; p50, p99 and the count of refused calls.
void run_paced(benchmark::State& state, const shell::AppHandle& app, Adapter adapter, const char* name,
               const char* payload, std::chrono::microseconds spacing) {
    std::vector<double> micros;
    int failures = 0;
    auto next = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += spacing;
        const auto [us, resolved] = time_adapter(app, adapter, name, payload);
        micros.push_back(us);
        failures += resolved ? 0 : 1;
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["failures"] = failures;
}

void BM_SetTrackGainOwnerOf64Sources(benchmark::State& state) {
    MixerBench bench;
    run_paced(state, bench.running.app->handle(), &ui::commands::set_track_gain, "set_track_gain",
              R"({"trackId":"pads","gainDb":-3.5})", std::chrono::microseconds(2000));
}
BENCHMARK(BM_SetTrackGainOwnerOf64Sources)->Iterations(2000)->UseRealTime();

void BM_SetTrackFolderBusOf64Sources(benchmark::State& state) {
    MixerBench bench;
    run_paced(state, bench.running.app->handle(), &ui::commands::set_track_folder_bus, "set_track_folder_bus",
              R"({"trackId":"pads","folderIndex":3})", std::chrono::microseconds(2000));
}
BENCHMARK(BM_SetTrackFolderBusOf64Sources)->Iterations(2000)->UseRealTime();

// A scan stands running for the whole benchmark: its state is marked as a
// running scan, so the status reads the two flags a scan would leave.
void BM_PluginScanStatusAt1kPerSecond(benchmark::State& state) {
    auto scan = std::make_shared<plugin_runtime::PluginScanState>();
    (void)scan->try_acquire_for_new_scan();
    bench::RunningDispatcher running(no_folders(), [&](shell::AppBuilder& builder) { builder.manage(scan); });
    const shell::AppHandle app = running.app->handle();
    std::vector<double> adapter;
    std::vector<double> round_trip;
    auto next = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(1000);
        adapter.push_back(time_adapter(app, &ui::commands::plugin_scan_status, "plugin_scan_status", "{}").first);
        std::promise<Clock::time_point> answered;
        const auto started = Clock::now();
        app.invoke("plugin_scan_status", shell::JsonPayload{"{}"},
                   [&](shell::CommandOutcome) { answered.set_value(Clock::now()); });
        round_trip.push_back(std::chrono::duration<double, std::micro>(answered.get_future().get() - started).count());
    }
    state.counters["adapter_p50_us"] = percentile(adapter, 0.50);
    state.counters["adapter_p99_us"] = percentile(adapter, 0.99);
    state.counters["round_trip_p50_us"] = percentile(round_trip, 0.50);
    state.counters["round_trip_p99_us"] = percentile(round_trip, 0.99);
}
BENCHMARK(BM_PluginScanStatusAt1kPerSecond)->Iterations(5000)->UseRealTime();

void BM_GetParamValuesOf2000Parameters(benchmark::State& state) {
    auto registry = std::make_shared<plugin_runtime::PluginParamRegistry>();
    std::vector<daw::plugin_api::PluginParamMeta> params(2000);
    for (std::uint32_t i = 0; i < params.size(); ++i) {
        params[i].id = 1000 + i;
        params[i].name = "Param " + std::to_string(i);
    }
    auto store = std::make_shared<daw::plugin_api::PluginParamStore>(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) (void)store->set(i, static_cast<float>(i) / 2000.0f);
    registry->register_instance(daw::core::AudioSourceId{daw::core::stable_hash_u64("big")}, "big", store,
                                std::move(params), nullptr);
    bench::RunningDispatcher running(no_folders(), [&](shell::AppBuilder& builder) { builder.manage(registry); });
    run_paced(state, running.app->handle(), &ui::commands::plugin_instance_get_param_values,
              "plugin_instance_get_param_values", R"({"instanceId":"big"})", std::chrono::microseconds(500));
}
BENCHMARK(BM_GetParamValuesOf2000Parameters)->Iterations(2000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
