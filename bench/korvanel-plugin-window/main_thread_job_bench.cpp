// The window code's costs: one main-thread job posted and waited for on an
// idle loop thread (the round trip every view operation pays), and the
// retirement of 256 window entries without windows, prepared and committed, as
// an engine restart or a project load does it (no job may be posted for
// windows; the commit posts its one release job).

#include "korvanel/plugin_window/plugin_window_retirement.hpp"
#include "korvanel/plugin_window/testing/window_rig.hpp"

#include "bench_figures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace korvanel::plugin_window;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_PostAndWaitRoundTrip(benchmark::State& state) {
    testing::WindowRig rig;
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto started = Clock::now();
        auto answered = rig.app.run_and_wait([] { return 1; });
        samples.push_back(micros(Clock::now() - started));
        if (!answered) state.SkipWithError(answered.error().text.c_str());
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // let the loop go idle again
        state.ResumeTiming();
    }
    state.counters["p50_us"] = bench::percentile(samples, 0.50);
    state.counters["p99_us"] = bench::percentile(samples, 0.99);
    state.counters["max_us"] = bench::percentile(samples, 1.0);
    state.counters["load_1min"] = bench::load_average();
}
BENCHMARK(BM_PostAndWaitRoundTrip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_PrepareAllAndCommit256EntriesWithoutWindows(benchmark::State& state) {
    constexpr std::uint64_t kEntries = 256;
    testing::WindowRig rig;
    std::vector<double> samples;
    std::size_t posts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint64_t i = 0; i < kEntries; ++i) (void)rig.add_entry(AudioSourceId{10'000 + i});
        const auto posted_before = rig.loop.dispatcher()->posted();
        state.ResumeTiming();

        const auto started = Clock::now();
        auto batch = prepare_all_retirement(rig.registry, rig.app);
        if (!batch) {
            state.SkipWithError(batch.error().display().c_str());
            break;
        }
        auto committed = PluginWindowRetirement::commit_on_main_thread(std::move(*batch), rig.app, rig.registry);
        samples.push_back(micros(Clock::now() - started));
        if (!committed) state.SkipWithError(committed.error().display().c_str());

        state.PauseTiming();
        posts = rig.loop.dispatcher()->posted() - posted_before;
        rig.loop.drain(); // the factories are released before the next round
        state.ResumeTiming();
    }
    state.counters["p50_us"] = bench::percentile(samples, 0.50);
    state.counters["p99_us"] = bench::percentile(samples, 0.99);
    state.counters["posts_per_commit"] = static_cast<double>(posts);
    state.counters["load_1min"] = bench::load_average();
}
BENCHMARK(BM_PrepareAllAndCommit256EntriesWithoutWindows)->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
