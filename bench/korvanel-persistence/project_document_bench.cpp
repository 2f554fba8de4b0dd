// Load and save of a synthetic project document of about 50 MB in its file
// form (200 tracks with 50 clips each, 18 notes and a controller lane per MIDI
// clip, automation, crossfades and plug-in states): decoding the file into the envelope sent to the user
// interface, and encoding and writing it back. Each benchmark reports MB/s of
// the document and the peak heap it needed; the plain nlohmann parse and
// dump of the same bytes are the floor to compare with.

#include "korvanel/persistence/project_document_codec.hpp"
#include "korvanel/persistence/project_file_store.hpp"
#include "korvanel/persistence/project_files.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "heap_peak.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace korvanel::project;
using namespace korvanel::persistence;
namespace json = daw::core::json;

// 200 tracks of 50 clips make 10,000 clips. One track in five is audio, so 2,000 are audio clips
// and 8,000 are MIDI clips, which hold 8,000 * 18 = 144,000 notes.
constexpr int track_count = 200;
constexpr int clips_per_track = 50;
// Notes per clip chosen so that the file form is about 50 MB; the 128 MiB
// document limit leaves no room for 200 notes in each of the 10,000 clips.
constexpr int notes_per_clip = 18;

Project synthetic_project() {
    Project project = Project::new_default();
    ProjectModel& model = project.model;
    // The default project's own tracks and clip entries go first, so that the counts above are
    // exact and each track has one entry in the first arrangement.
    model.tracks.clear();
    model.arrangements[0].clips_by_track.clear();
    // One plug-in state shared by the 40 audio tracks (as an effect) and the 40 instrument tracks.
    // Its 4096 characters are well-formed Base64, being a multiple of four, and add about 330 kB
    // to the document over 80 copies.
    const TrackPlugin synth{.id = "synth", .identifier = daw::plugin_api::PluginIdentifier::vst3("/usr/lib/vst3/S.vst3", "00FF"),
                            .state_base64 = std::string(4096, 'Q'), .param_snapshot = {{.param_id = 1, .normalized_value = 0.5F}}};
    for (int t = 0; t < track_count; ++t) {
        const std::string id = std::string("track-") + std::to_string(t);
        // The remainder of t / 5 picks the kind: 4 is audio, 3 is instrument, 0 to 2 are MIDI.
        // Tracks 0 to 4 are thus three MIDI tracks, an instrument track and an audio track.
        const bool audio = t % 5 == 4;
        ArrangementClipsForTrack entry{.track_id = id};
        for (int c = 0; c < clips_per_track; ++c) {
            const std::string clip_id = id + "-clip-" + std::to_string(c);
            const double start = c * 8.0;
            if (audio) {
                // Audio clips start every 8 beats but last 9, so each overlaps the next by one
                // beat: clip 0 covers beats 0 to 9 and clip 1 starts at 8.
                entry.audio_clips.push_back({.id = clip_id, .start_beat = start, .length_beats = 9.0,
                                             .audio_file = {.source = "project", .path = "audio/" + clip_id + ".wav"},
                                             .gain_db = -1.5F, .fade_in_samples = 64, .fade_out_samples = 64,
                                             .gain_envelope = std::vector<AudioClipGainPoint>{{0.0, 0.0F}, {4.0, -6.0F}}});
                // The first clip has no left neighbour. The current clip is already in the list,
                // so index c - 1 is the one before it, and the crossfade's one beat equals their
                // overlap.
                if (c > 0) {
                    entry.audio_crossfades.push_back({.id = clip_id + "-x", .left_clip_id = entry.audio_clips[c - 1].id,
                                                      .right_clip_id = clip_id, .length_beats = 1.0});
                }
                continue;
            }
            MidiClip clip{.id = clip_id, .start_beat = start, .length_beats = 8.0};
            for (int n = 0; n < notes_per_clip; ++n) {
                // Note ids repeat from clip to clip. Pitches stay within 36 to 83, and the last
                // note (n = 17) starts at beat 4.375 and ends at 4.575, inside the clip's 8 beats.
                clip.notes.push_back({.id = std::string("n") + std::to_string(n),
                                      .pitch = static_cast<std::uint8_t>(36 + (n * 7) % 48),
                                      .velocity = static_cast<std::uint8_t>(64 + n % 64), .start_beat = n * 0.25 + 0.125,
                                      .length_beats = 0.2});
            }
            ClipCcLane lane{.id = "cc1", .cc_number = 1};
            for (int e = 0; e < 8; ++e) {
                lane.events.push_back(
                    {.id = std::string("e") + std::to_string(e), .beat = e * 0.5, .value = static_cast<std::uint16_t>(e * 8)});
            }
            clip.cc_lanes.push_back(std::move(lane));
            entry.midi_clips.push_back(std::move(clip));
        }
        // The last of the 64 points lies at 63 * 6.25 = 393.75, within the clip's 400 beats, which
        // are also the 50 clip starts times 8.
        AutomationClip automation{.id = id + "-auto", .target = {.track_id = id, .kind = "gain"}, .length_beats = 400.0};
        for (int p = 0; p < 64; ++p) automation.points.push_back({.beat = p * 6.25, .value = (p % 10) / 10.0});
        entry.automation_clips.push_back(std::move(automation));
        model.arrangements[0].clips_by_track.push_back(std::move(entry));
        if (audio) {
            model.tracks.emplace_back(AudioTrack{.id = id, .name = id, .color = "#336699", .effects = {synth}});
        } else if (t % 5 == 3) {
            model.tracks.emplace_back(InstrumentTrack{.id = id, .name = id, .color = "#993366", .instrument = synth});
        } else {
            model.tracks.emplace_back(MidiTrack{.id = id, .name = id, .color = "#669933",
                                                .midi_channel = static_cast<std::uint8_t>(t % 16)});
        }
    }
    return project;
}

// Encoded on first use and kept for the process, so all benchmarks work on the same bytes. A
// failed encode aborts, as there would be nothing to measure.
const std::string& document_bytes() {
    static const std::string bytes = [] {
        auto encoded = encode(synthetic_project());
        if (!encoded) std::abort();
        return std::move(*encoded);
    }();
    return bytes;
}

const std::string& document_path() {
    static const std::string path = [] {
        // The process id in the name keeps two runs at the same time from sharing a file.
        const auto file = std::filesystem::temp_directory_path() /
                          (std::string("korvanel-project-bench-") + std::to_string(::getpid()) + ".korvanel");
        if (!FsProjectRepository{}.write_bytes(file.string(), document_bytes())) std::abort();
        return file.string();
    }();
    return path;
}

// Runs `body` per iteration and reports document MB/s and the peak heap
// above what was live before the first iteration.
template <typename Body>
void measure(benchmark::State& state, Body&& body) {
    // Asking for the document first matters: if this call is the one that builds it, its
    // allocations fall before the base is read and do not count towards the peak. For the same
    // reason callers do their setup before calling this.
    const std::size_t bytes = document_bytes().size();
    const std::size_t base = bench::heap_in_use();
    bench::reset_heap_peak();
    for (auto _ : state) body();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["doc_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(bench::heap_peak() - base) / 1e6;
}

// Covers the whole way from the file on disk to the compact JSON text, where the decode benchmark
// below starts from bytes already in memory.
void BM_LoadProject(benchmark::State& state) {
    const std::string& path = document_path();
    measure(state, [&] {
        auto envelope = load_project(path);
        if (!envelope) state.SkipWithError(envelope.error().c_str());
        std::string for_the_interface = json::to_compact_json(*envelope);
        benchmark::DoNotOptimize(for_the_interface.data());
    });
}

void BM_Decode(benchmark::State& state) {
    const std::string& bytes = document_bytes();
    measure(state, [&] {
        auto envelope = decode(bytes, {});
        benchmark::DoNotOptimize(envelope);
    });
}

void BM_SaveProject(benchmark::State& state) {
    auto loaded = decode(document_bytes(), {});
    // A path of its own, so that saving leaves the file the load benchmark reads as it was.
    const std::string path = document_path() + ".saved";
    Project project = std::move(loaded->project);
    measure(state, [&] {
        // The project is moved in and taken back from the result, so no iteration pays for a deep
        // copy of the model and the next one has a project to save.
        auto saved = save_project(path, std::move(project));
        if (!saved) state.SkipWithError(saved.error().c_str());
        project = std::move(*saved);
    });
    std::filesystem::remove(path);
}

void BM_Encode(benchmark::State& state) {
    // The decoded envelope is a temporary that is gone after this line, so only the project itself
    // is live when the base is read.
    const Project project = decode(document_bytes(), {})->project;
    measure(state, [&] {
        auto bytes = encode(project);
        benchmark::DoNotOptimize(bytes);
    });
}

void BM_NlohmannParseFloor(benchmark::State& state) {
    const std::string& bytes = document_bytes();
    measure(state, [&] {
        auto tree = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(tree);
    });
}

void BM_NlohmannDumpFloor(benchmark::State& state) {
    // Parsed outside the measured body, so that only the writing of the text is timed and the tree
    // counts as part of the base.
    const nlohmann::json tree = nlohmann::json::parse(document_bytes());
    measure(state, [&] {
        std::string text = tree.dump(2);
        benchmark::DoNotOptimize(text.data());
    });
}

// Without UseRealTime the library takes its rates over CPU time, so waiting for the disk in the
// load and save does not lower their MB/s.
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_NlohmannParseFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_NlohmannDumpFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

// Written out in place of BENCHMARK_MAIN so that the temporary document can be removed after the
// last benchmark. If a filter left out the load benchmark, the call for the path first writes the
// file and then removes it.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove(document_path());
    benchmark::Shutdown();
    return 0;
}
