// The ARA bridge's hand-over points:
// - PlaybackMailbox::submit_raw from 1, 4 and 8 plug-in threads, 10^6 calls
//   each with the kinds in turn, against one drainer every 5 ms (so the queues
//   mostly run full and every call also pushes out the oldest request): mean
//   ns per call (the mean), p50 and p99 of single calls (each timed, the
//   clock's own cost included; a loaded machine's preemptions show in the
//   mean and the maximum), the p99 against the 1.333 ms period of a 64-frame block at
//   48 kHz (target: at most 0.2 %, 2.7 us), and the heap allocations made
//   while submitting (target: none);
// - one full drain (132 requests) into a sink that does nothing, against the
//   coordinator's 5 ms tick (target: at most 1 %, 50 us);
// - CompiledMusicalContext::compile of a 60 -> 240 bpm ramp over 64 beats and
//   of 200 points of alternating ramps: sync points and time against the
//   16 ms engine cycle (target: at most 5 %, 0.8 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "daw/plugin_api/plugin_transport_request.hpp"
#include "daw/plugin_vst3/ara/musical_context.hpp"
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"
#include "daw/transport/process_timeline.hpp"
#include "heap_peak.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using daw::plugin_vst3::CompiledMusicalContext;
using daw::plugin_vst3::PlaybackMailbox;
using daw::plugin_vst3::PlaybackMailboxDrainer;

constexpr double kBlockPeriodSeconds = 64.0 / 48'000.0;
constexpr double kTickSeconds = 0.005;
constexpr double kEngineCycleSeconds = 0.016;
constexpr std::uint32_t kSubmitsPerThread = 1'000'000;

class NullTransportSink final : public daw::plugin_api::PluginTransportRequestSink {
public:
    std::expected<void, std::string> submit_transport_request(const daw::plugin_api::PluginTransportRequest&) override {
        return {};
    }
};

void BM_SubmitRawAgainstADrainerEvery5ms(benchmark::State& state) {
    const auto producers = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        PlaybackMailbox mailbox;
        std::vector<std::vector<std::uint32_t>> took(producers, std::vector<std::uint32_t>(kSubmitsPerThread));
        std::atomic<bool> go{false};
        std::atomic<std::size_t> finished{0};
        std::atomic<bool> draining{true};

        PlaybackMailboxDrainer drainer;
        NullTransportSink sink;
        std::thread coordinator([&] {
            while (draining.load()) {
                drainer.drain_with_after_edge(mailbox, sink);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::vector<std::thread> threads;
        for (std::size_t p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                std::vector<std::uint32_t>& mine = took[p];
                while (!go.load()) std::this_thread::yield();
                for (std::uint32_t i = 0; i < kSubmitsPerThread; ++i) {
                    const auto start = Clock::now();
                    mailbox.submit_raw(std::int32_t(i % 5), double(i), 1.0);
                    mine[i] = std::uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
                }
                ++finished;
            });
        }
        const std::size_t allocations_before = bench::heap_allocations();
        const auto start = Clock::now();
        go = true;
        while (finished.load() < producers) std::this_thread::yield();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const std::size_t allocations = bench::heap_allocations() - allocations_before;
        for (auto& t : threads) t.join();
        draining = false;
        coordinator.join();
        state.SetIterationTime(wall);

        std::vector<std::uint32_t> all;
        all.reserve(producers * kSubmitsPerThread);
        for (const auto& mine : took) all.insert(all.end(), mine.begin(), mine.end());
        std::sort(all.begin(), all.end());
        const auto at = [&](double q) { return double(all[std::min(all.size() - 1, std::size_t(q * double(all.size())))]); };
        double total_ns = 0.0;
        for (const std::uint32_t ns : all) total_ns += ns;
        state.counters["ns_per_submit"] = total_ns / double(all.size());
        state.counters["p50_ns"] = at(0.5);
        state.counters["p99_ns"] = at(0.99);
        state.counters["max_ns"] = double(all.back());
        state.counters["p99_of_block"] = at(0.99) * 1e-9 / kBlockPeriodSeconds;
        state.counters["allocations"] = double(allocations);
        state.counters["pushed_out"] = double(mailbox.displaced_transport_requests() + mailbox.superseded_positions() +
                                              mailbox.superseded_cycle_ranges());
    }
}
BENCHMARK(BM_SubmitRawAgainstADrainerEvery5ms)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("producers")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A drain of the largest batch: a start and a stop held back from an earlier
// drain, 64 more of each behind them, one position and one cycle range.
void BM_FullDrainIntoANullSink(benchmark::State& state) {
    PlaybackMailbox mailbox;
    PlaybackMailboxDrainer drainer;
    NullTransportSink sink;
    std::size_t delivered = 0;
    for (auto _ : state) {
        mailbox.submit_raw(0, 0.0, 0.0);
        mailbox.submit_raw(1, 0.0, 0.0);
        drainer.drain_before(mailbox, sink, mailbox.next_sequence() - 2);
        for (int i = 0; i < 64; ++i) {
            mailbox.submit_raw(0, 0.0, 0.0);
            mailbox.submit_raw(1, 0.0, 0.0);
        }
        mailbox.submit_raw(2, 1.0, 0.0);
        mailbox.submit_raw(3, 1.0, 2.0);
        const auto start = Clock::now();
        delivered = drainer.drain_with_after_edge(mailbox, sink);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["requests"] = double(delivered);
    state.counters["of_tick"] = benchmark::Counter(double(state.iterations()) * kTickSeconds,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullDrainIntoANullSink)->UseManualTime()->Unit(benchmark::kMicrosecond);

void compile_case(benchmark::State& state, std::vector<daw::transport::TempoPoint> tempo) {
    const auto timeline = daw::transport::ProcessTimeline::create(daw::transport::TempoMap::from_points(tempo, 120.0),
                                                                  daw::transport::TimeSignatureMap(), std::nullopt);
    std::size_t sync_points = 0;
    for (auto _ : state) {
        auto compiled = CompiledMusicalContext::compile(*timeline);
        if (!compiled) return state.SkipWithError(compiled.error().c_str());
        sync_points = compiled->tempo_entries.size();
        benchmark::DoNotOptimize(compiled);
    }
    state.counters["sync_points"] = double(sync_points);
    state.counters["of_engine_cycle"] = benchmark::Counter(double(state.iterations()) * kEngineCycleSeconds,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CompileA60To240RampOver64Beats(benchmark::State& state) {
    using daw::transport::TempoCurve;
    compile_case(state, {{0.0, 60.0, TempoCurve::Linear}, {64.0, 240.0, TempoCurve::Step}});
}
BENCHMARK(BM_CompileA60To240RampOver64Beats)->Unit(benchmark::kMicrosecond);

void BM_Compile200PointsOfAlternatingRamps(benchmark::State& state) {
    std::vector<daw::transport::TempoPoint> tempo;
    for (int i = 0; i < 200; ++i) tempo.push_back({4.0 * i, i % 2 ? 140.0 : 100.0, daw::transport::TempoCurve::Linear});
    compile_case(state, tempo);
}
BENCHMARK(BM_Compile200PointsOfAlternatingRamps)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
