// The decoded-audio cache on a 5-minute 44.1 kHz stereo WAV written here:
// - a hit, against a 512-frame block period at 48 kHz (goal: at most 0.5 %);
// - a cold load converted to 48 kHz, in seconds of audio per second of work
//   (goal: 300 with the polynomial converter, 60 with windowed sinc);
// - 32 threads loading the file at once against one load, in time and in peak
//   heap (goal: at most 1.2 for both).

#include "korvanel/audio_files/pcm_cache.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>
#include <vector>

#include "heap_peak.hpp"

namespace {

using korvanel::audio_files::PcmCache;
using korvanel::audio_files::ResampleTarget;

constexpr int kFileRate = 44100;
constexpr double kSeconds = 300.0;
constexpr double kBlockPeriod = 512.0 / 48000.0;

// Written once, removed when the program ends.
struct BenchFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "korvanel-pcm-cache-bench.wav";

    BenchFile() {
        SF_INFO info{};
        info.samplerate = kFileRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<short> chunk(2 * kFileRate);
        for (int second = 0; second < int(kSeconds); ++second) {
            for (int i = 0; i < kFileRate; ++i) {
                const double t = second + double(i) / kFileRate;
                const auto v = static_cast<short>(12000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                                  6000 * std::sin(2 * std::numbers::pi * 1330 * t));
                chunk[2 * i] = v;
                chunk[2 * i + 1] = static_cast<short>(-v);
            }
            sf_write_short(out, chunk.data(), static_cast<sf_count_t>(chunk.size()));
        }
        sf_close(out);
    }
    ~BenchFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& five_minute_wav() {
    static const BenchFile file;
    return file.path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Hit(benchmark::State& state) {
    PcmCache cache;
    const ResampleTarget target{48000, false};
    if (!cache.get_or_load(five_minute_wav(), target)) state.SkipWithError("load failed");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(cache.get_or_load(five_minute_wav(), target));
    state.counters["share_of_block"] = seconds_since(start) / double(state.iterations()) / kBlockPeriod;
}

void BM_ColdLoad(benchmark::State& state, bool high_quality) {
    double seconds = 0;
    for (auto _ : state) {
        PcmCache cache;
        const auto start = std::chrono::steady_clock::now();
        auto pcm = cache.get_or_load(five_minute_wav(), ResampleTarget{48000, high_quality});
        seconds += seconds_since(start);
        if (!pcm) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(pcm);
    }
    state.counters["audio_s_per_s"] = kSeconds * double(state.iterations()) / seconds;
}

struct LoadCost {
    double seconds;
    std::size_t peak_heap;
};

// `callers` threads load the file at once from a fresh cache; one caller is
// the baseline, run the same way.
LoadCost load_at_once(int callers) {
    PcmCache cache;
    std::barrier ready(callers + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            ready.arrive_and_wait();
            benchmark::DoNotOptimize(cache.get_or_load(five_minute_wav(), ResampleTarget{48000, false}));
        });
    }
    bench::reset_heap_peak();
    const std::size_t before = bench::heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    ready.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    return {seconds_since(start), bench::heap_peak() - before};
}

void BM_ThirtyTwoParallelLoads(benchmark::State& state) {
    std::vector<double> time_ratios;
    std::vector<double> heap_ratios;
    for (auto _ : state) {
        const LoadCost one = load_at_once(1);
        const LoadCost many = load_at_once(32);
        time_ratios.push_back(many.seconds / one.seconds);
        heap_ratios.push_back(double(many.peak_heap) / double(one.peak_heap));
    }
    std::sort(time_ratios.begin(), time_ratios.end());
    std::sort(heap_ratios.begin(), heap_ratios.end());
    state.counters["time_vs_one_load"] = time_ratios[time_ratios.size() / 2];
    state.counters["peak_heap_vs_one_load"] = heap_ratios[heap_ratios.size() / 2];
}

BENCHMARK(BM_Hit)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ColdLoad, polynomial_44k1_to_48k, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ColdLoad, sinc_44k1_to_48k, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ThirtyTwoParallelLoads)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
