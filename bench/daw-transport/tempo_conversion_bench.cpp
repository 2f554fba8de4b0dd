// Cost of one beat/sample conversion on a long tempo map with ramps, and of
// one block's musical context, each set against the period of a 256-frame
// block at 48 kHz (5.33 ms), the budget the audio thread lives in.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "daw/transport/process_timeline.hpp"
#include "daw/transport/tempo_map.hpp"

namespace {

using daw::transport::TempoCurve;
using daw::transport::TempoMap;
using daw::transport::TempoPoint;

constexpr std::uint32_t kRate = 48000;
constexpr double kBlockPeriodSeconds = 256.0 / kRate;
constexpr std::size_t kLookups = 4096; // spread over the map so the searches do not repeat

// 1000 points, two beats apart, alternating ramps and steps between 60 and 180 bpm.
TempoMap long_ramped_map() {
    std::vector<TempoPoint> points;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> bpm(60.0, 180.0);
    for (int i = 0; i < 1000; ++i) {
        points.push_back(TempoPoint{2.0 * i, bpm(random), i % 2 == 0 ? TempoCurve::Linear : TempoCurve::Step});
    }
    return TempoMap::from_points(points, 120.0);
}

std::vector<double> spread_beats(double last_beat) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> beat(0.0, last_beat);
    std::vector<double> beats(kLookups);
    for (double& b : beats) b = beat(random);
    return beats;
}

// The time column gives the cost of one call; `calls_per_block` says how many
// such calls fit into one block period (the counter prints it with a "/s" unit).
void report(benchmark::State& state) {
    state.counters["calls_per_block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockPeriodSeconds, benchmark::Counter::kIsRate);
}

void BM_BeatsToSamples(benchmark::State& state) {
    const TempoMap map = long_ramped_map();
    const std::vector<double> beats = spread_beats(map.points().back().beat + 4.0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.beats_to_samples(kRate, beats[i]));
        i = (i + 1) % kLookups;
    }
    report(state);
}
BENCHMARK(BM_BeatsToSamples);

void BM_SamplesToBeats(benchmark::State& state) {
    const TempoMap map = long_ramped_map();
    std::vector<std::uint64_t> samples;
    for (double beat : spread_beats(map.points().back().beat + 4.0)) samples.push_back(map.beats_to_samples(kRate, beat));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.samples_to_beats(samples[i], kRate));
        i = (i + 1) % kLookups;
    }
    report(state);
}
BENCHMARK(BM_SamplesToBeats);

void BM_ContextForBlock(benchmark::State& state) {
    const auto timeline =
        daw::transport::ProcessTimeline::create(long_ramped_map(), daw::transport::TimeSignatureMap(), std::nullopt);
    std::vector<std::uint64_t> samples;
    for (double beat : spread_beats(2000.0)) samples.push_back(timeline->tempo_map().beats_to_samples(kRate, beat));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(timeline->context_for_block(samples[i], kRate, 256, true));
        i = (i + 1) % kLookups;
    }
    report(state);
}
BENCHMARK(BM_ContextForBlock);

} // namespace

BENCHMARK_MAIN();
