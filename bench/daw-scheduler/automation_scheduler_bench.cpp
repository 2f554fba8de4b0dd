// The automation scheduler filling one 256-frame block at 48 kHz from a
// project of 100,000 events, against the 5.3 ms block period. Events are
// spread over the project length; windows advance block by block and wrap.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "daw/scheduler/automation_scheduler.hpp"

namespace {

using namespace daw::scheduler;

constexpr std::uint64_t kFrames = 256;
constexpr double kBlockPeriodSeconds = 256.0 / 48000.0;

void BM_AutomationBlock(benchmark::State& state) {
    const auto project_seconds = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t project_samples = project_seconds * 48000;
    constexpr std::size_t kEvents = 100'000;
    std::vector<CompiledAutomationEvent> events;
    events.reserve(kEvents);
    for (std::size_t i = 0; i < kEvents; ++i) {
        const daw::core::AudioSourceId source{4096 + i % 64};
        const std::uint64_t sample = i * project_samples / kEvents;
        if (i % 3 == 0) {
            events.push_back({automation_target::TrackGain{source, "track"}, sample, 0.5f});
        } else {
            events.push_back({automation_target::PluginParameter{source, daw::core::PluginSlotKind::effect(i % 8),
                                                                 static_cast<std::uint32_t>(i % 32)},
                              sample, 0.25f});
        }
    }
    SourceDelayMap delays;
    for (std::uint64_t s = 0; s < 64; ++s) delays.delays[daw::core::AudioSourceId{4096 + s}] = 128 * (s % 4);
    const AutomationScheduleSnapshot snapshot = AutomationScheduleSnapshot::compile(events, delays);
    AutomationScheduler scheduler;
    scheduler.rebuild_from_snapshot(snapshot, 0);
    ScheduledEventBuffer<CompiledAutomationEvent> buffer(4096);
    std::uint64_t start = 0;
    std::size_t handed_out = 0;
    for (auto _ : state) {
        if (start >= project_samples) {
            start = 0;
            scheduler.seek_sample(0);
        }
        buffer.clear();
        scheduler.schedule_into({start, start + kFrames}, buffer);
        handed_out += buffer.items().size();
        benchmark::DoNotOptimize(buffer.items().data());
        start += kFrames;
    }
    state.counters["events_per_block"] =
        static_cast<double>(handed_out) / static_cast<double>(state.iterations());
    state.counters["block_vs_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockPeriodSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 100,000 events over 10 minutes, and packed into 10 seconds.
BENCHMARK(BM_AutomationBlock)->Arg(600)->Arg(10);

} // namespace

BENCHMARK_MAIN();
