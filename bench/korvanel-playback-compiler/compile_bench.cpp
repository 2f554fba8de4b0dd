// The project compile the engine worker runs on every install, against one
// engine-worker cycle (16 ms), and the automation compile alone against a
// quarter of it (4 ms), on the generated project of bench/common (160 tracks,
// 100,000 notes, 64 controller lanes, 128 automation clips over 2,000 beats;
// 1.37 million events at 48 kHz) and on a quarter and a half of it
// (the argument: the percentage of its length and notes), and a compile after
// an edit of 1, 10 or 100 tracks that reuses what the compile before left in
// its cache, from the content hashes of the edited document to the snapshot.
// Each benchmark reports its time against its share of the cycle ("of_budget",
// below 1 meets it), the events it produced ("events"; over the time,
// "ns_per_event" shows the growth), the page faults per compile and
// the peak heap above what was live before it and the process's resident
// memory after it. Like the application, the program keeps freed heap pages
// for the next compile (keep_freed_pages, before the first allocation of
// note); KORVANEL_BENCH_DEFAULT_HEAP=1 leaves the heap's defaults, where each
// compile maps and first-touches its lists again ("heap_kept" tells which).

#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"
#include "korvanel/process_heap/keep_freed_pages.hpp"

#include "daw/engine/track_input_source_id.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "generated_project.hpp"
#include "heap_peak.hpp"
#include "run_conditions.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

using namespace korvanel::project;
using namespace korvanel::playback;

const bool kHeapKept = [] {
    if (std::getenv("KORVANEL_BENCH_DEFAULT_HEAP") != nullptr) return false;
    korvanel::process_heap::keep_freed_pages();
    return true;
}();

constexpr std::uint32_t kSampleRate = 48000;
constexpr double kCycleSeconds = 0.016;

const Project& project(int percent) {
    static const Project quarter = bench::generated_project(0.25);
    static const Project half = bench::generated_project(0.5);
    static const Project whole = bench::generated_project(1.0);
    return percent <= 25 ? quarter : percent <= 50 ? half : whole;
}

std::size_t midi_event_count(const std::vector<CompiledMidiTrack>& tracks) {
    std::size_t events = 0;
    for (const CompiledMidiTrack& track : tracks) events += track.events.size();
    return events;
}

long minor_page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// `prepare` runs before each compile, outside the time measured.
template <typename Prepare, typename Body>
void measure(benchmark::State& state, double budget_seconds, Prepare&& prepare, Body&& body) {
    const std::size_t base = bench::heap_in_use();
    bench::reset_heap_peak();
    const long faults = minor_page_faults();
    std::size_t events = 0;
    std::chrono::steady_clock::duration compiling{};
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        events = body();
        compiling += std::chrono::steady_clock::now() - start;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["events"] = static_cast<double>(events);
    // Time per event produced: flat where the cost grows with the events alone.
    state.counters["ns_per_event"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(compiling).count()) / runs /
        static_cast<double>(std::max<std::size_t>(events, 1));
    // Fresh pages the heap had to map; on some virtual machines each costs far
    // more than the work that fills it.
    state.counters["page_faults"] = static_cast<double>(minor_page_faults() - faults) / runs;
    state.counters["peak_heap_MB"] = static_cast<double>(bench::heap_peak() - base) / 1e6;
    state.counters["resident_MB"] = static_cast<double>(bench::resident_bytes()) / 1e6;
    state.counters["heap_kept"] = kHeapKept ? 1.0 : 0.0;
    // Seconds per iteration over the budget: below 1 meets it.
    state.counters["of_budget"] = benchmark::Counter(runs * budget_seconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Body>
void measure(benchmark::State& state, double budget_seconds, Body&& body) {
    measure(state, budget_seconds, [] {}, std::forward<Body>(body));
}

std::size_t snapshot_event_count(const CompiledRuntimeSnapshot& snapshot) {
    return midi_event_count(snapshot.midi_events) + snapshot.sequencer_events.events.size() +
           snapshot.automation_events.events.size();
}

void BM_CompileRuntimeSnapshot(benchmark::State& state) {
    const Project& generated = project(static_cast<int>(state.range(0)));
    measure(state, kCycleSeconds, [&] {
        const CompiledRuntimeSnapshot snapshot = PlaybackCompiler::compile_runtime_snapshot(generated, kSampleRate);
        benchmark::DoNotOptimize(snapshot.midi_events.data());
        return snapshot_event_count(snapshot);
    });
}

void BM_CompileAutomation(benchmark::State& state) {
    const Project& generated = project(static_cast<int>(state.range(0)));
    const InstrumentSourceMap routing = build_routing(generated);
    const auto tempo_map = daw::transport::TempoMap::from_points(generated.model.tempo_map, generated.model.bpm);
    measure(state, kCycleSeconds / 4, [&] {
        const auto automation = compile_project_automation_events(generated, tempo_map, kSampleRate, routing,
                                                                  daw::engine::track_input_source_id);
        benchmark::DoNotOptimize(automation.events.data());
        return automation.events.size();
    });
}

void BM_CompileEvents(benchmark::State& state) {
    const Project& generated = project(static_cast<int>(state.range(0)));
    const InstrumentSourceMap routing = build_routing(generated);
    const auto tempo_map = daw::transport::TempoMap::from_points(generated.model.tempo_map, generated.model.bpm);
    measure(state, kCycleSeconds, [&] {
        const auto tracks = compile_project_events(generated, tempo_map, kSampleRate, routing);
        benchmark::DoNotOptimize(tracks.data());
        return midi_event_count(tracks);
    });
}

void BM_CompileSequencer(benchmark::State& state) {
    const Project& generated = project(static_cast<int>(state.range(0)));
    measure(state, kCycleSeconds, [&] {
        const auto list = compile_sequencer_events(generated);
        benchmark::DoNotOptimize(list.events.data());
        return list.events.size();
    });
}

// An edit of the first `tracks` music tracks: each has one note moved by an
// eighth beat, or (`add_clip`) a clip of four notes added at its end, and
// back again on the next round, so that every round compiles changed tracks.
void edit_tracks(Project& project, int tracks, bool add_clip, bool forth) {
    for (int t = 0; t < tracks; ++t) {
        std::vector<MidiClip>& clips = bench::music_track_clips(project.model.tracks[static_cast<std::size_t>(t)]);
        if (add_clip) {
            if (forth) {
                MidiClip clip{.id = "added", .start_beat = clips.back().start_beat + clips.back().length_beats,
                              .length_beats = 4.0};
                for (int n = 0; n < 4; ++n) {
                    clip.notes.push_back({.id = "n", .pitch = 60, .velocity = 90, .start_beat = n * 1.0,
                                          .length_beats = 0.5});
                }
                clips.push_back(std::move(clip));
            } else {
                clips.pop_back();
            }
        } else {
            MidiClip& clip = clips[clips.size() / 2];
            clip.notes.front().start_beat += forth ? 0.125 : -0.125;
        }
    }
}

// The engine worker's compile after an edit: the edited document's content
// hashes (computed where the document is received), then the compile that
// reuses the unchanged tracks' and clips' results. Budget: one cycle, for
// this and the install that follows it (the install benchmark measures both).
void recompile_case(benchmark::State& state, bool add_clip) {
    const auto tracks = static_cast<int>(state.range(0));
    Project edited = project(100);
    CompileCache cache;
    (void)PlaybackCompiler::compile_runtime_snapshot(edited, playback_digest(edited), kSampleRate, cache);
    bool forth = true;
    const auto edit = [&] {
        edit_tracks(edited, tracks, add_clip, forth);
        forth = !forth;
    };
    measure(state, kCycleSeconds, edit, [&] {
        const ProjectPlaybackDigest digest = playback_digest(edited);
        const CompiledRuntimeSnapshot snapshot =
            PlaybackCompiler::compile_runtime_snapshot(edited, digest, kSampleRate, cache);
        benchmark::DoNotOptimize(snapshot.midi_events.data());
        return snapshot_event_count(snapshot);
    });
}

void BM_RecompileAfterMovingANote(benchmark::State& state) { recompile_case(state, false); }
void BM_RecompileAfterAddingAClip(benchmark::State& state) { recompile_case(state, true); }

BENCHMARK(BM_CompileEvents)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileSequencer)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileRuntimeSnapshot)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileAutomation)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecompileAfterMovingANote)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecompileAfterAddingAClip)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
