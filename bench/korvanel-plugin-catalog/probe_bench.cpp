// (a) Wall time of `scan_bundle_isolated` on the Gain bundle with the real
// `korvanel` executable, 50 runs: mean, p95 and worst, beside the number of
// shared libraries the executable loads (its start-up cost grows with them).
// (b) The Flood bundle writing 64 MiB to each stream: the parent readers'
// throughput over both streams, the parent's CPU time per wall second and its
// heap growth during the run.

#include "korvanel/plugin_catalog/probe_process.hpp"

#include "heap_peak.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using korvanel::plugin_catalog::ProbeSettings;
using korvanel::plugin_catalog::scan_bundle_isolated;

std::filesystem::path bundle(const char* name) {
    // `weakly_canonical` resolves symlinks in the part of the path that exists and accepts a
    // missing tail, so an absent bundle does not throw here.
    return std::filesystem::weakly_canonical(std::filesystem::path(DAW_VST3_TEST_BUNDLE_DIR) / name);
}

ProbeSettings korvanel_settings() {
    ProbeSettings settings;
    settings.executable = KORVANEL_EXECUTABLE;
    return settings;
}

// The lines ldd prints for the executable: its shared libraries and the loader.
double shared_library_count() {
    const std::string command = std::string("ldd '") + KORVANEL_EXECUTABLE + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // -1 marks a pipe that could not be opened, which keeps it apart from a command that ran and
    // printed nothing (0).
    if (pipe == nullptr) return -1;
    int lines = 0;
    // `c` is an int so that EOF stays distinct from every byte value; each newline adds one, so
    // text after the last newline is not counted.
    for (int c; (c = std::fgetc(pipe)) != EOF;) lines += c == '\n';
    ::pclose(pipe);
    return lines;
}

// RUSAGE_SELF adds up all threads of this process and leaves child processes out, so the
// difference of two calls is the parent's own user and system time.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ScanGainIsolated(benchmark::State& state) {
    const auto gain = bundle("Gain.vst3");
    const ProbeSettings settings = korvanel_settings();
    std::vector<double> samples_ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = scan_bundle_isolated(gain, nullptr, settings);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // A failed scan leaves before its time is stored and before the counters, which rely on
        // `samples_ms` not being empty.
        if (!result) {
            state.SkipWithError(result.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
        samples_ms.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
    std::sort(samples_ms.begin(), samples_ms.end());
    state.counters["mean_ms"] = std::accumulate(samples_ms.begin(), samples_ms.end(), 0.0) / samples_ms.size();
    // The index is truncated: with 50 samples 0.95 * 49 = 46.55 gives 46, the 47th smallest,
    // leaving three slower runs above it. This and `back()` need the sort.
    state.counters["p95_ms"] = samples_ms[static_cast<std::size_t>(0.95 * (samples_ms.size() - 1))];
    state.counters["max_ms"] = samples_ms.back();
    state.counters["ldd_entries"] = shared_library_count();
}
// Real time is used because CPU time would miss the periods in which the parent merely waits.
BENCHMARK(BM_ScanGainIsolated)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloodedReaders(benchmark::State& state) {
    constexpr std::size_t kKibPerStream = 64 * 1024;
    ::setenv("DAW_VST3_TEST_FLOOD_KIB", std::to_string(kKibPerStream).c_str(), 1);
    const auto flood = bundle("Flood.vst3");
    const ProbeSettings settings = korvanel_settings();
    double wall = 0;
    double cpu = 0;
    std::size_t heap_growth = 0;
    for (auto _ : state) {
        // The baseline is read before the peak is reset, and both come before the clocks start, so
        // this bookkeeping stays out of the measured time.
        const std::size_t heap_before = bench::heap_in_use();
        bench::reset_heap_peak();
        const double cpu_before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto result = scan_bundle_isolated(flood, nullptr, settings);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds() - cpu_before;
        // Growth keeps the largest single run, while `wall` and `cpu` add up over all runs.
        heap_growth = std::max(heap_growth, bench::heap_peak() - heap_before);
        if (!result) {
            state.SkipWithError(result.error().display().c_str());
            // Leaves the loop instead of returning, so that the environment variable is still
            // unset below.
            break;
        }
    }
    ::unsetenv("DAW_VST3_TEST_FLOOD_KIB");
    // The nominal volume, not a count of bytes read: two streams of 65536 KiB make 134217728 bytes
    // per iteration.
    const double bytes = 2.0 * kKibPerStream * 1024 * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB_per_s"] = bytes / wall / 1e6;
    // 1.0 means one core kept busy throughout; several threads together can exceed it.
    state.counters["parent_cpu_cores"] = cpu / wall;
    state.counters["heap_growth_KiB"] = static_cast<double>(heap_growth) / 1024;
}
BENCHMARK(BM_FloodedReaders)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
