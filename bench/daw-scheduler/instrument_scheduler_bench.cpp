// The instrument scheduler filling one 256-frame block at 48 kHz for every
// instrument track of a project of 100,000 events (32 tracks of notes and
// controllers), against the 5.3 ms block period. Windows advance block by
// block and wrap with a seek (which chases) at the project end. Each scheduled
// track gets a fresh 4096-event block, as in the engine. Also: a seek's chase,
// and loop passes after many notes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "daw/scheduler/instrument_scheduler.hpp"

namespace {

using namespace daw::scheduler;
using daw::audio_api::TimedMidiEvent;

constexpr std::uint32_t kFrames = 256;

// A long-running engine worker has freed large lists before, which raises the
// allocator's thresholds; without that, the 32 fresh 32 KiB blocks of every
// window would go back to the system and come again, and the benchmark would
// measure page faults rather than scheduling.
const int kLongRunningHeap = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return mallopt(M_TRIM_THRESHOLD, 64 << 20);
}();
constexpr double kBlockPeriodSeconds = 256.0 / 48000.0;

void BM_InstrumentBlock(benchmark::State& state) {
    const std::uint64_t project_samples = static_cast<std::uint64_t>(state.range(0)) * 48000;
    constexpr std::size_t kEvents = 100'000;
    constexpr std::size_t kTracks = 32;
    std::vector<CompiledMidiTrack> tracks;
    InstrumentSourceMap map;
    for (std::size_t t = 0; t < kTracks; ++t) {
        const daw::core::AudioSourceId source{4096 + t};
        map.emplace("track-" + std::to_string(t), source);
        tracks.push_back({compiled_target::InstrumentTrack{"track-" + std::to_string(t), source}, {}});
        tracks.back().events.reserve(kEvents / kTracks);
    }
    for (std::size_t i = 0; i < kEvents; ++i) {
        const std::size_t track = i % kTracks;
        const std::uint64_t sample = i * project_samples / kEvents;
        const auto key = static_cast<std::uint8_t>(36 + (i / kTracks) % 48);
        TimedMidiEvent event = (i / kTracks) % 4 == 3 ? TimedMidiEvent::control_change(0, 1, 64)
                               : (i / kTracks) % 2 == 0 ? TimedMidiEvent::note_on(0, key, 100)
                                                        : TimedMidiEvent::note_off(0, static_cast<std::uint8_t>(key - 1));
        tracks[track].events.push_back({sample, event});
    }
    SourceDelayMap delays;
    for (std::size_t t = 0; t < kTracks; ++t) delays.delays[daw::core::AudioSourceId{4096 + t}] = 64 * (t % 8);

    InstrumentScheduler scheduler;
    scheduler.rebuild_from_compiled(std::move(tracks), daw::transport::TempoMap::constant(120.0), 48000, 0.0);
    ScheduledEventBuffer<InstrumentMidiBlock> buffer(256);
    std::uint64_t start = 0;
    std::size_t blocks = 0;
    for (auto _ : state) {
        if (start >= project_samples) {
            start = 0;
            scheduler.seek(0.0);
        }
        buffer.clear();
        schedule_instrument_midi_blocks_into(start, kFrames, map, scheduler, 1, delays, std::nullopt, buffer);
        blocks += buffer.items().size();
        benchmark::DoNotOptimize(buffer.items().data());
        start += kFrames;
    }
    state.counters["track_blocks_per_block"] = static_cast<double>(blocks) / static_cast<double>(state.iterations());
    state.counters["block_vs_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockPeriodSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 100,000 events over 10 minutes, and packed into 10 seconds.
BENCHMARK(BM_InstrumentBlock)->Arg(600)->Arg(10);

void BM_SeekWithChase(benchmark::State& state) {
    constexpr std::size_t kEvents = 100'000;
    std::vector<CompiledMidiTrack> tracks;
    for (std::size_t t = 0; t < 32; ++t) {
        tracks.push_back(
            {compiled_target::InstrumentTrack{"track-" + std::to_string(t), daw::core::AudioSourceId{4096 + t}}, {}});
    }
    for (std::size_t i = 0; i < kEvents; ++i) {
        const auto key = static_cast<std::uint8_t>(i % 128);
        tracks[i % 32].events.push_back(
            {i * 288, i % 2 == 0 ? TimedMidiEvent::note_on(0, key, 100) : TimedMidiEvent::note_off(0, key)});
    }
    InstrumentScheduler scheduler;
    scheduler.rebuild_from_compiled(std::move(tracks), daw::transport::TempoMap::constant(120.0), 48000, 0.0);
    // Each track keeps the voices of its last chase point: two points by turns
    // make every seek walk again.
    bool later = false;
    for (auto _ : state) {
        scheduler.seek(later ? 1000.0 : 999.0);
        later = !later;
    }
}
// Chasing walks every event before the position; a seek into the last part of the project.
BENCHMARK(BM_SeekWithChase)->Unit(benchmark::kMicrosecond);

void BM_ShortLoopAfterManyNotes(benchmark::State& state) {
    // 20,000 notes, then a loop of `range(0)` samples with a note held across its start.
    constexpr std::uint64_t kLoopStart = 2'400'000;
    std::vector<CompiledMidiTrack> tracks(1);
    tracks[0].target = compiled_target::InstrumentTrack{"keys", daw::core::AudioSourceId{4096}};
    for (std::uint64_t note = 0; note < 20'000; ++note) {
        tracks[0].events.push_back({note * 120, TimedMidiEvent::note_on(0, 60, 100)});
        tracks[0].events.push_back({note * 120 + 100, TimedMidiEvent::note_off(0, 60)});
    }
    tracks[0].events.push_back({kLoopStart - 1000, TimedMidiEvent::note_on(0, 72, 100)});
    const auto length = static_cast<std::uint64_t>(state.range(0));
    const daw::transport::LoopSamples loop{kLoopStart, kLoopStart + length};
    InstrumentScheduler scheduler;
    scheduler.rebuild_from_compiled(std::move(tracks), daw::transport::TempoMap::constant(120.0), 48000, 50.0);
    std::uint64_t start = kLoopStart;
    for (auto _ : state) {
        auto block = scheduler.schedule_track_block("keys", start, start + kFrames, 0, 1, loop);
        benchmark::DoNotOptimize(block);
        start += kFrames;
    }
    state.counters["block_vs_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlockPeriodSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The shortest loop the audio thread plays (64 samples: four wraps a block),
// and the shortest the commands take at 120 bpm (1/16 beat).
BENCHMARK(BM_ShortLoopAfterManyNotes)->Arg(64)->Arg(1500);

} // namespace

BENCHMARK_MAIN();
