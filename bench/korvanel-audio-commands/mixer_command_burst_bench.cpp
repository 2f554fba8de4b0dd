// Two figures of the live mixer commands against a running engine at 48 kHz
// on the fake back end, its audio thread paced at the block period.
// 1. A project install's burst: 100 tracks (two clip sources each) get their
//    gain, pan, mute, solo, sends and folder at once, 600 entries for a ring
//    of 56 ordinary slots drained once a block. Target at 256 frames: no
//    failure and the burst done within 150 ms (about 11 blocks, 59 ms);
//    reported as burst_ms and failures, at 256 and 1024 frames.
// 2. The calling thread's cost of one command while the ring has room.
//    Target: at most 20 us; reported as us_per_command.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/audio_commands/track_mixer_commands.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

namespace {

using namespace korvanel::audio_commands;
using korvanel::audio_engine::AudioEngineState;
using korvanel::audio_engine::MasterCommand;
using korvanel::plugin_runtime::PluginInstanceMap;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 100;

// A source that plays silence; enough for the mixer to hold a strip for it.
class SilentSource final : public daw::audio_api::AudioSource {
public:
    void render(std::uint64_t, std::uint32_t, std::span<float>) noexcept override {}
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "silent"; }
};

std::string track_name(int i) { return "track-" + std::to_string(i); }

// The engine, its paced audio thread, and a thread that takes what the audio
// thread retires every 16 ms, as the engine worker's cycle does.
struct PacedEngine {
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend;
    AudioEngineState state;
    PluginInstanceMap plugins;
    std::jthread graveyard;

    explicit PacedEngine(std::uint32_t frames) {
        backend = korvanel::audio_engine::testing::fake_backend_with_output(48'000, frames);
        backend->set_output_driver(daw::audio_device::FakeOutputDriver::Thread);
        state.store_engine(korvanel::audio_engine::testing::start_fake_engine(backend));
        graveyard = std::jthread([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                (void)state.with_engine([](daw::engine::AudioEngine* engine) { return engine->take_graveyard_items(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
        std::uint64_t next_id = 100'000;
        for (int t = 0; t < kTracks; ++t) {
            for (int c = 0; c < 2; ++c) {
                const daw::core::AudioSourceId id{next_id++};
                send_patiently(MasterCommand::AddSource{id, std::make_unique<SilentSource>()});
                send_patiently(MasterCommand::RegisterSourceTrack{id, track_name(t)});
                state.register_clip_source(track_name(t) + "-" + std::to_string(c), track_name(t), id);
            }
        }
    }

    void send_patiently(MasterCommand command) {
        while (true) {
            std::vector<MasterCommand> list;
            list.push_back(std::move(command));
            auto sent = state.send_list(std::move(list));
            if (sent) return;
            command = std::move(sent.error().commands.front());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The six commands of one track; the number that failed.
    int set_up_track(int t, float gain_db) {
        const std::string track = track_name(t);
        const std::vector<TrackSendInput> sends = {{-6.0f, 0, true}, {-12.0f, 1, false}};
        int failures = 0;
        failures += set_track_gain(state, plugins, track, gain_db) ? 0 : 1;
        failures += set_track_pan(state, plugins, track, 0.25f) ? 0 : 1;
        failures += set_track_mute(state, plugins, track, false) ? 0 : 1;
        failures += set_track_solo(state, plugins, track, false) ? 0 : 1;
        failures += set_track_send(state, plugins, track, std::nullopt, sends) ? 0 : 1;
        failures += set_track_folder_bus(state, plugins, track, static_cast<std::uint8_t>(t % 16)) ? 0 : 1;
        return failures;
    }
};

void BM_ProjectInstallBurst(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    PacedEngine engine(frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the set-up has drained
    double total_ms = 0.0;
    double worst_ms = 0.0;
    int failures = 0;
    float gain_db = -1.0f;
    for (auto _ : state) {
        const auto started = Clock::now();
        for (int t = 0; t < kTracks; ++t) failures += engine.set_up_track(t, gain_db);
        const std::chrono::duration<double, std::milli> elapsed = Clock::now() - started;
        state.SetIterationTime(elapsed.count() / 1e3);
        total_ms += elapsed.count();
        worst_ms = std::max(worst_ms, elapsed.count());
        gain_db -= 1.0f;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    state.counters["burst_ms"] = total_ms / static_cast<double>(state.iterations());
    state.counters["worst_burst_ms"] = worst_ms;
    state.counters["failures"] = failures;
}
BENCHMARK(BM_ProjectInstallBurst)->Arg(256)->Arg(1024)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Bursts of 40 commands, well inside the ring, each followed by time to drain.
void BM_OneCommandWithRoom(benchmark::State& state) {
    PacedEngine engine(256);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double total_us = 0.0;
    std::int64_t commands = 0;
    int failures = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        for (int i = 0; i < 40; ++i) {
            failures += set_track_gain(engine.state, engine.plugins, track_name(i), -static_cast<float>(i)) ? 0 : 1;
        }
        const std::chrono::duration<double, std::micro> elapsed = Clock::now() - started;
        state.SetIterationTime(elapsed.count() / 1e6);
        total_us += elapsed.count();
        commands += 40;
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
    }
    state.counters["us_per_command"] = total_us / static_cast<double>(commands);
    state.counters["failures"] = failures;
}
BENCHMARK(BM_OneCommandWithRoom)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
