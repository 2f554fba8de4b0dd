// The analyses of five minutes of 48 kHz stereo audio (decoding excluded), a
// 120 BPM pattern of decaying bursts over a faint noise floor:
// - tempo analysis, goal 3000× real time (100 ms);
// - transient analysis, goal 6000× real time (50 ms);
// - peaks into 4000 buckets, goal 10 ms;
// - a cache hit, reading and parsing the stored entry, goal 1 ms.
// Each reports its real-time factor or time as a counter beside the time.

#include "korvanel/audio_clip/analysis_cache.hpp"
#include "korvanel/audio_clip/peaks_compute.hpp"
#include "korvanel/audio_clip/tempo_analysis.hpp"
#include "korvanel/audio_clip/transient_analysis.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace korvanel::audio_clip;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 300.0;

// Built on first use and then shared by every benchmark here, so the 28.8 million floats are
// generated once and outside the timed loops. The noise starts from a fixed value, which makes the
// audio identical on every run.
const std::vector<float>& five_minutes() {
    static const std::vector<float> samples = [] {
        const auto frames = static_cast<std::size_t>(kSeconds * kRate);
        std::vector<float> out(2 * frames);
        std::uint32_t noise = 12345;
        for (std::size_t i = 0; i < frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            // The shift leaves 24 bits, so the quotient runs from 0 to just under 2 and the noise
            // from -0.003 to just under 0.003, equal in both channels.
            out[2 * i] = out[2 * i + 1] = 0.003f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
        }
        // Bursts every half second, every fourth one louder.
        for (std::size_t beat = 0; beat * 24000 < frames; ++beat) {
            // 24,000 frames are half a second, which makes 120 bursts a minute and 600 over the
            // whole signal.
            const float level = beat % 4 == 0 ? 0.8f : 0.5f;
            // A burst lasts 1440 frames, or 30 ms. By then the envelope has fallen to exp(-6),
            // about 0.0025 of its start, so cutting it there leaves almost no step. The second
            // condition keeps a burst near the end inside the buffer.
            for (std::size_t i = 0; i < 1440 && beat * 24000 + i < frames; ++i) {
                const double t = static_cast<double>(i) / kRate;
                const auto v = static_cast<float>(level * std::exp(-t / 0.005) * std::sin(2 * std::numbers::pi * 1000 * t));
                out[2 * (beat * 24000 + i)] += v;
                // The bursts have opposite signs in the two channels while the noise has the same
                // sign. A plain average of left and right would therefore cancel the bursts and
                // leave only the noise.
                out[2 * (beat * 24000 + i) + 1] -= v;
            }
        }
        return out;
    }();
    return samples;
}

void report_real_time(benchmark::State& state, double seconds) {
    // Takes the summed seconds of all iterations. A mean run of 0.1 s gives a factor of 300 / 0.1
    // = 3000.
    const double per_run = seconds / static_cast<double>(state.iterations());
    state.counters["real_time_factor"] = kSeconds / per_run;
    state.counters["ms_per_run"] = 1000.0 * per_run;
}

// Runs the whole benchmark loop and returns the sum over all iterations, not a mean, so callers
// divide by state.iterations(). That count is only complete once this has returned.
double elapsed_seconds(benchmark::State& state, auto&& work) {
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return seconds;
}

void BM_TempoAnalysis(benchmark::State& state) {
    const auto& samples = five_minutes();
    const double seconds = elapsed_seconds(state, [&] {
        auto analysis = audio_analysis::analyze_source_tempo(samples, kRate);
        benchmark::DoNotOptimize(analysis);
    });
    report_real_time(state, seconds);
}

void BM_TransientAnalysis(benchmark::State& state) {
    const auto& samples = five_minutes();
    const double seconds = elapsed_seconds(state, [&] {
        auto analysis = audio_analysis::analyze_source_transients(samples, kRate, audio_analysis::kMaxSourceTransients, 0.5);
        benchmark::DoNotOptimize(analysis);
    });
    report_real_time(state, seconds);
}

void BM_Peaks4000(benchmark::State& state) {
    const auto& samples = five_minutes();
    const double seconds = elapsed_seconds(state, [&] {
        auto peaks = peaks_compute::compute_peaks(samples, 4000);
        benchmark::DoNotOptimize(peaks);
    });
    state.counters["ms_per_run"] = 1000.0 * seconds / static_cast<double>(state.iterations());
}

// The type of the analysis passed in also selects what read_cached_analysis parses, so one body
// serves both kinds of entry. Writing the entry happens before the loop; only reading it back is
// timed.
template <typename Analysis>
void BM_CacheHit(benchmark::State& state, Analysis analysis) {
    // The process id keeps two runs at the same time from sharing, and then deleting, each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("korvanel-analysis-bench-" + std::to_string(::getpid()));
    const auto entry = folder / "entry-v1.json";
    audio_analysis::write_cached_analysis(entry, 1, analysis);
    const double seconds = elapsed_seconds(state, [&] {
        auto read = audio_analysis::read_cached_analysis<Analysis>(entry, 1);
        if (!read) state.SkipWithError("the entry did not read back");
        benchmark::DoNotOptimize(read);
    });
    state.counters["ms_per_run"] = 1000.0 * seconds / static_cast<double>(state.iterations());
    // The size has to be read before remove_all deletes the entry.
    state.counters["entry_bytes"] = static_cast<double>(std::filesystem::file_size(entry));
    std::filesystem::remove_all(folder);
}

void BM_CacheHitTempo(benchmark::State& state) {
    // The analysis is finished before BM_CacheHit starts, so it does not count towards the hit. It
    // is repeated whenever the library calls this function again to settle the number of
    // iterations.
    BM_CacheHit(state, audio_analysis::analyze_source_tempo(five_minutes(), kRate));
}

void BM_CacheHitTransients(benchmark::State& state) {
    BM_CacheHit(state,
                audio_analysis::analyze_source_transients(five_minutes(), kRate, audio_analysis::kMaxSourceTransients, 1.0));
}

// At the goal of 100 ms a run, two seconds give about twenty iterations to average over. The cache
// hits are short enough for the library's default time.
BENCHMARK(BM_TempoAnalysis)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TransientAnalysis)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Peaks4000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CacheHitTempo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheHitTransients)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
