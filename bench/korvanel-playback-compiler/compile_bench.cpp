// The project compile the engine worker runs on every install, against one
// engine-worker cycle (16 ms), and the automation compile alone against a
// quarter of it (4 ms), on a generated project at 48 kHz over 2,000 beats:
// - 64 instrument tracks, 64 MIDI tracks and 32 audio tracks, with ids of the
//   length of real track ids (36 characters);
// - 100,000 notes in clips of 16 beats;
// - 64 controller lanes (on 32 instrument and 32 MIDI tracks) with one point
//   per beat whose values follow a sine of 64 beats over 0 ... 127, so every
//   segment interpolates;
// - 64 gain or pan automation clips and 64 plug-in parameter clips over the
//   whole 2,000 beats, a point every 16 beats following a slow sine (0.05 deep,
//   512 beats long) with linear, exp, expInv and scurve segments.
// Each benchmark reports its time against its share of the cycle ("of_budget",
// below 1 meets it), the events it produced, the page faults per compile and
// the peak heap above what was live before it. Where first-touch page faults
// are slow, GLIBC_TUNABLES=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736
// keeps the heap's pages between compiles and shows the compile alone.

#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"

#include "daw/engine/track_input_source_id.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "heap_peak.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

using namespace korvanel::project;
using namespace korvanel::playback;

constexpr int kInstrumentTracks = 64;
constexpr int kMidiTracks = 64;
constexpr int kAudioTracks = 32;
constexpr int kNotes = 100'000;
constexpr double kBeats = 2000.0;
constexpr double kClipBeats = 16.0;
constexpr int kLaneTracksPerKind = 32;
constexpr int kAutomationClipsPerKind = 64;
constexpr std::uint32_t kSampleRate = 48000;
constexpr double kCycleSeconds = 0.016;

// 36 characters, like the version-4 UUIDs the user interface gives tracks.
std::string uuid_like(int kind, int index) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-7c1e-4a2b-9d3f-%012x", 0x5eed0000u + static_cast<unsigned>(kind),
                  static_cast<unsigned>(index));
    return text;
}

std::vector<MidiClip> clips_with_notes(int track, int notes, bool with_lane) {
    std::vector<MidiClip> clips;
    const int clip_count = static_cast<int>(kBeats / kClipBeats);
    for (int c = 0; c < clip_count; ++c) {
        MidiClip clip{.id = uuid_like(100 + track, c), .start_beat = c * kClipBeats, .length_beats = kClipBeats};
        if (with_lane) {
            ClipCcLane lane{.id = "mod", .message_type = MessageType::Cc, .cc_number = 1};
            for (int b = 0; b < static_cast<int>(kClipBeats); ++b) {
                const double beat = clip.start_beat + b;
                const auto value = static_cast<std::uint16_t>(
                    std::lround(63.5 + 63.5 * std::sin(beat * 2.0 * std::numbers::pi / 64.0)));
                lane.events.push_back({.id = "e", .beat = static_cast<double>(b), .value = value});
            }
            clip.cc_lanes.push_back(std::move(lane));
        }
        clips.push_back(std::move(clip));
    }
    for (int n = 0; n < notes; ++n) {
        const double beat = n * (kBeats / notes);
        MidiClip& clip = clips[static_cast<std::size_t>(beat / kClipBeats)];
        clip.notes.push_back({.id = "n",
                              .pitch = static_cast<std::uint8_t>(36 + (n * 7 + track) % 48),
                              .velocity = static_cast<std::uint8_t>(40 + n % 80),
                              .start_beat = beat - clip.start_beat,
                              .length_beats = 0.25 + (n % 8) * 0.25});
    }
    return clips;
}

AutomationClip automation_clip(int index, AutomationTarget target) {
    static const char* const curves[] = {"linear", "exp", "expInv", "scurve"};
    AutomationClip clip{.id = uuid_like(900, index), .target = std::move(target), .length_beats = kBeats};
    for (int p = 0; p * 16.0 <= kBeats; ++p) {
        const double beat = p * 16.0;
        clip.points.push_back({.beat = beat,
                               .value = 0.7 + 0.05 * std::sin(beat * 2.0 * std::numbers::pi / 512.0 + index),
                               .curve = std::string(curves[p % 4])});
    }
    return clip;
}

Project generated_project() {
    Project project = Project::new_default();
    ProjectModel& model = project.model;
    model.tracks.clear();
    Arrangement& arrangement = model.arrangements.front();
    arrangement.clips_by_track.clear();
    model.active_arrangement_id = arrangement.id;

    const int music_tracks = kInstrumentTracks + kMidiTracks;
    int notes_left = kNotes;
    for (int t = 0; t < music_tracks; ++t) {
        const int notes = notes_left / (music_tracks - t);
        notes_left -= notes;
        const bool instrument = t < kInstrumentTracks;
        const int kind_index = instrument ? t : t - kInstrumentTracks;
        const bool lane = kind_index < kLaneTracksPerKind;
        if (instrument) {
            InstrumentTrack track{.id = uuid_like(1, t), .name = "Keys"};
            track.instrument =
                TrackPlugin{.id = uuid_like(2, t), .param_snapshot = {{.param_id = 1, .normalized_value = 0.5F}}};
            track.midi_processors = {TrackPlugin{.id = uuid_like(3, t)}};
            track.effects = {TrackPlugin{.id = uuid_like(4, t)}, TrackPlugin{.id = uuid_like(5, t)}};
            track.clips = clips_with_notes(t, notes, lane);
            model.tracks.emplace_back(std::move(track));
        } else {
            MidiTrack track{.id = uuid_like(1, t), .name = "Out", .midi_channel = static_cast<std::uint8_t>(t % 16)};
            if (t % 2 == 0) track.midi_output = "Synth A";
            track.clips = clips_with_notes(t, notes, lane);
            model.tracks.emplace_back(std::move(track));
        }
    }
    for (int a = 0; a < kAudioTracks; ++a) {
        model.tracks.emplace_back(AudioTrack{.id = uuid_like(6, a), .name = "Audio"});
    }

    // Gain or pan on every audio and the first 32 instrument tracks; plug-in
    // parameters of the instrument, a MIDI processor and an effect.
    for (int i = 0; i < kAutomationClipsPerKind; ++i) {
        const std::string track = i < kAudioTracks ? uuid_like(6, i) : uuid_like(1, i - kAudioTracks);
        arrangement.clips_by_track.push_back(
            {.track_id = track,
             .automation_clips = {automation_clip(i, {.track_id = track, .kind = i % 2 == 0 ? "gain" : "pan"})}});
        const int keys = i % kInstrumentTracks;
        const std::string slot = i % 3 == 0 ? uuid_like(2, keys) : i % 3 == 1 ? uuid_like(3, keys) : uuid_like(5, keys);
        arrangement.clips_by_track.push_back(
            {.track_id = uuid_like(1, keys),
             .automation_clips = {automation_clip(100 + i, {.track_id = uuid_like(1, keys),
                                                            .kind = "pluginParam",
                                                            .plugin_instance_id = slot,
                                                            .param_id = static_cast<std::uint32_t>(i)})}});
    }
    return project;
}

const Project& project() {
    static const Project generated = generated_project();
    return generated;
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

template <typename Body>
void measure(benchmark::State& state, double budget_seconds, Body&& body) {
    const std::size_t base = bench::heap_in_use();
    bench::reset_heap_peak();
    const long faults = minor_page_faults();
    std::size_t events = 0;
    for (auto _ : state) events = body();
    state.counters["events"] = static_cast<double>(events);
    // Fresh pages the heap had to map; on some virtual machines each costs far
    // more than the work that fills it.
    state.counters["page_faults"] =
        static_cast<double>(minor_page_faults() - faults) / static_cast<double>(state.iterations());
    state.counters["peak_heap_MB"] = static_cast<double>(bench::heap_peak() - base) / 1e6;
    // Seconds per iteration over the budget: below 1 meets it.
    state.counters["of_budget"] = benchmark::Counter(static_cast<double>(state.iterations()) * budget_seconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CompileRuntimeSnapshot(benchmark::State& state) {
    (void)project();
    measure(state, kCycleSeconds, [] {
        const CompiledRuntimeSnapshot snapshot = PlaybackCompiler::compile_runtime_snapshot(project(), kSampleRate);
        benchmark::DoNotOptimize(snapshot.midi_events.data());
        return midi_event_count(snapshot.midi_events) + snapshot.sequencer_events.events.size() +
               snapshot.automation_events.events.size();
    });
}

void BM_CompileAutomation(benchmark::State& state) {
    const InstrumentSourceMap routing = build_routing(project());
    const auto tempo_map = daw::transport::TempoMap::from_points(project().model.tempo_map, project().model.bpm);
    measure(state, kCycleSeconds / 4, [&] {
        const auto automation = compile_project_automation_events(project(), tempo_map, kSampleRate, routing,
                                                                  daw::engine::track_input_source_id);
        benchmark::DoNotOptimize(automation.events.data());
        return automation.events.size();
    });
}

void BM_CompileEvents(benchmark::State& state) {
    const InstrumentSourceMap routing = build_routing(project());
    const auto tempo_map = daw::transport::TempoMap::from_points(project().model.tempo_map, project().model.bpm);
    measure(state, kCycleSeconds, [&] {
        const auto tracks = compile_project_events(project(), tempo_map, kSampleRate, routing);
        benchmark::DoNotOptimize(tracks.data());
        return midi_event_count(tracks);
    });
}

void BM_CompileSequencer(benchmark::State& state) {
    measure(state, kCycleSeconds, [&] {
        const auto list = compile_sequencer_events(project());
        benchmark::DoNotOptimize(list.events.data());
        return list.events.size();
    });
}
BENCHMARK(BM_CompileEvents)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileSequencer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileRuntimeSnapshot)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileAutomation)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
