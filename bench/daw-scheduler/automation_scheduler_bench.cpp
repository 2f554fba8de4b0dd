// The automation scheduler filling one 256-frame block at 48 kHz from a
// project of 100,000 events, against the 5.3 ms block period. Events are
// spread over the project length; windows advance block by block and wrap.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "daw/scheduler/automation_scheduler.hpp"

namespace {

using namespace daw::scheduler;

// This must equal the 256 written in the period below, or block_vs_period would compare the work
// with the wrong deadline.
constexpr std::uint64_t kFrames = 256;
constexpr double kBlockPeriodSeconds = 256.0 / 48000.0;

void BM_AutomationBlock(benchmark::State& state) {
    const auto project_seconds = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t project_samples = project_seconds * 48000;
    constexpr std::size_t kEvents = 100'000;
    CompiledAutomation automation;
    automation.events.reserve(kEvents);
    // Targets in sort order: 64 gains, then the parameters of 64 sources by slot and id.
    for (std::uint64_t s = 0; s < 64; ++s) {
        automation.targets.push_back(automation_target::TrackGain{daw::core::AudioSourceId{4096 + s}, "track"});
    }
    for (std::uint64_t s = 0; s < 64; ++s) {
        for (std::uint8_t slot = 0; slot < 8; ++slot) {
            for (std::uint32_t id = 0; id < 32; ++id) {
                automation.targets.push_back(automation_target::PluginParameter{
                    daw::core::AudioSourceId{4096 + s}, daw::core::PluginSlotKind::effect(slot), id});
            }
        }
    }
    for (std::size_t i = 0; i < kEvents; ++i) {
        const std::size_t source = i % 64;
        // Multiplying before dividing keeps the fraction of the spacing, and samples never
        // decrease as i grows. At 600 seconds events lie 288 samples apart; at 10 seconds the
        // spacing is 4.8, so they fall on 0, 4, 9, 14, 19 and so on.
        const std::uint64_t sample = i * project_samples / kEvents;
        // An index into targets, so the arithmetic must follow the push order above: 64 gains,
        // then 8 slots of 32 ids for each source. For i = 1 this gives 64 + 256 + 32 + 1 = 353,
        // which is source 1, slot 1, id 1.
        const auto target = i % 3 == 0 ? static_cast<std::uint32_t>(source)
                                       : static_cast<std::uint32_t>(64 + source * 256 + (i % 8) * 32 + i % 32);
        automation.events.push_back({sample, target, i % 3 == 0 ? 0.5f : 0.25f});
    }
    SourceDelayMap delays;
    // Delays of 0, 128, 256 and 384 samples repeat over the sources, so neighbouring events are
    // given different delays.
    for (std::uint64_t s = 0; s < 64; ++s) delays.delays[daw::core::AudioSourceId{4096 + s}] = 128 * (s % 4);
    AutomationScheduleSnapshot snapshot = AutomationScheduleSnapshot::compile(std::move(automation), delays);
    AutomationScheduler scheduler;
    scheduler.rebuild_from_snapshot(std::move(snapshot), 0);
    ScheduledEventBuffer<CompiledAutomationEvent> buffer(4096);
    std::uint64_t start = 0;
    std::size_t handed_out = 0;
    for (auto _ : state) {
        // Both project lengths are whole numbers of blocks (480,000 / 256 = 1875), so the last
        // window ends exactly at the project end. The seek must come before the next
        // schedule_into, because the window jumps backwards.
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
    // Rate plus invert yields elapsed time divided by the audio time of all blocks, so 53.3 µs per
    // block shows as 0.01.
    state.counters["block_vs_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockPeriodSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 100,000 events over 10 minutes, and packed into 10 seconds.
BENCHMARK(BM_AutomationBlock)->Arg(600)->Arg(10);

} // namespace

BENCHMARK_MAIN();
