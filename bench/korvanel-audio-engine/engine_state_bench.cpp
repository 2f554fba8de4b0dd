// The click list of the metronome command for 2000 bars of 4/4 with a tempo
// change at every bar, as the user interface re-sends it on every timing
// edit. Goal: at most 5 ms per list. And the project runtime a restart or a
// project load builds on the caller's thread for 500 effect owners, with its
// bus meters. Goal: at most 50 ms.

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/project_runtime_build.hpp"
#include "korvanel/audio_commands/metronome_command.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using korvanel::audio_commands::MetronomeArguments;

constexpr std::uint32_t kBars = 2000;

MetronomeArguments ramped_bars() {
    MetronomeArguments arguments;
    arguments.enabled = true;
    arguments.bpm = 90.0;
    arguments.beats_per_bar = 4;
    std::vector<daw::transport::TempoPoint> tempo;
    for (std::uint32_t bar = 0; bar < kBars; ++bar) {
        tempo.push_back({4.0 * bar, 90.0 + static_cast<double>(bar % 60)});
    }
    arguments.tempo_map = std::move(tempo);
    arguments.total_beats = 4.0 * kBars;
    return arguments;
}

void BM_MetronomeClickListRampedBars(benchmark::State& state) {
    const MetronomeArguments arguments = ramped_bars();
    for (auto _ : state) {
        auto clicks = korvanel::audio_commands::metronome_click_list(arguments, 48'000);
        benchmark::DoNotOptimize(clicks);
    }
    state.counters["clicks"] = static_cast<double>(4 * kBars + 1);
}
BENCHMARK(BM_MetronomeClickListRampedBars)->Unit(benchmark::kMillisecond);

void BM_ProjectRuntimeReplacement500Owners(benchmark::State& state) {
    auto backend = std::make_shared<daw::audio_device::FakeAudioBackend>();
    backend->add_device(daw::audio_device::fake_output_device("Out", 2, {{2, 48'000, 48'000, std::nullopt}}, true));
    auto engine = daw::engine::AudioEngine::start_with_backend_and_device_selection(
        backend, std::nullopt, std::nullopt, {48'000, 512, 2}, {48'000, 512, 2}, {}, {});
    if (!engine) {
        state.SkipWithError(engine.error().display().c_str());
        return;
    }
    std::vector<std::string> owners;
    for (int i = 0; i < 500; ++i) owners.push_back("track-" + std::to_string(1000 + i));
    daw::engine::MeterRegistry meters;
    for (auto _ : state) {
        auto replacement = daw::engine::build_project_runtime_replacement(**engine, owners);
        daw::engine::attach_project_runtime_meters(replacement.mixer, meters);
        benchmark::DoNotOptimize(replacement);
        state.PauseTiming(); // its release belongs to the main thread, not to the build
        {
            auto released = std::move(replacement);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProjectRuntimeReplacement500Owners)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
