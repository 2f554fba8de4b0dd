// Worst cases of the bounded MIDI containers at 4096 events, against the
// 5.3 ms period of a 256-frame block at 48 kHz:
// - inserts in reverse frame order (every insert moves the whole list);
// - a full block (and a full fixed buffer) taking 4096 note-offs, each evicting
//   a controller found behind the note-offs already stored.
// Each iteration fills or floods a fresh copy; "time_per_insert" is one insert.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "daw/audio_api/fixed_midi_event_buffer.hpp"
#include "daw/audio_api/midi_event_block.hpp"

namespace {

using namespace daw::audio_api;

constexpr std::uint32_t kEvents = 4096;
constexpr double kBlockPeriodNs = 256.0 / 48000.0 * 1e9;

void report(benchmark::State& state, std::int64_t ops_per_iteration) {
    state.SetItemsProcessed(state.iterations() * ops_per_iteration);
    state.counters["time_per_insert"] = benchmark::Counter(
        static_cast<double>(state.iterations() * ops_per_iteration), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["fill_vs_block_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockPeriodNs * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BlockReverseOrderInserts(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        MidiEventBlock block = MidiEventBlock::with_capacity(kEvents);
        block.set_window(0, kEvents);
        state.ResumeTiming();
        for (std::uint32_t i = kEvents; i-- > 0;) {
            benchmark::DoNotOptimize(block.try_insert_sorted_bounded(TimedMidiEvent::control_change(0, 7, 1, i)));
        }
        benchmark::ClobberMemory();
    }
    report(state, kEvents);
}
BENCHMARK(BM_BlockReverseOrderInserts)->Unit(benchmark::kMicrosecond);

void BM_BlockEvictionFlood(benchmark::State& state) {
    std::vector<TimedMidiEvent> controllers;
    controllers.reserve(kEvents);
    for (std::uint32_t i = 0; i < kEvents; ++i) controllers.push_back(TimedMidiEvent::control_change(0, 7, 1, i));
    for (auto _ : state) {
        state.PauseTiming();
        MidiEventBlock block = MidiEventBlock::from_events(0, kEvents, controllers, 0);
        state.ResumeTiming();
        for (std::uint32_t i = 0; i < kEvents; ++i) {
            benchmark::DoNotOptimize(block.try_insert_sorted_bounded(TimedMidiEvent::note_off(0, 60, 0, kEvents - 1)));
        }
        benchmark::ClobberMemory();
    }
    report(state, kEvents);
}
BENCHMARK(BM_BlockEvictionFlood)->Unit(benchmark::kMicrosecond);

void BM_FixedBufferEvictionFlood(benchmark::State& state) {
    FixedMidiEventBuffer full;
    for (std::uint32_t i = 0; i < kEvents; ++i) full.try_push_in_order_reported(TimedMidiEvent::control_change(0, 7, 1, i));
    for (auto _ : state) {
        state.PauseTiming();
        FixedMidiEventBuffer buffer = full;
        state.ResumeTiming();
        for (std::uint32_t i = 0; i < kEvents; ++i) {
            benchmark::DoNotOptimize(buffer.try_push_in_order_reported(TimedMidiEvent::note_off(0, 60, 0, kEvents)));
        }
        benchmark::ClobberMemory();
    }
    report(state, kEvents);
}
BENCHMARK(BM_FixedBufferEvictionFlood)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
