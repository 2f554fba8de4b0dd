// The click list of the metronome command for 2000 bars of 4/4 with a tempo
// change at every bar, as the user interface re-sends it on every timing
// edit. Goal: at most 5 ms per list.

#include "korvanel/audio_commands/metronome_command.hpp"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK_MAIN();
