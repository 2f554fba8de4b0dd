// The command surface's costs against the engine's 16 ms cycle: matching a
// name among the 150 routes (and near misses), one "file_metadata" call from
// another thread answered on the loop thread, taking a 26-member clip
// registration argument, and the event sink encoding and emitting a transport
// snapshot.

#include "heap_peak.hpp"
#include "running_dispatcher.hpp"

#include "korvanel/project/audio_clip.hpp"
#include "korvanel/shell/app_builder.hpp"
#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_context.hpp"
#include "korvanel/ui/command_dispatcher.hpp"
#include "korvanel/ui/ui_event_sink.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/transport/transport_json.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench_shape {

namespace json = daw::core::json;
using korvanel::project::AudioClipGainPoint;
using korvanel::project::AudioClipWarp;
using korvanel::project::AudioFileRef;
using korvanel::project::FadeCurve;

// One element of ClipRegistration::track_sends. It has its own field table, so each object in the
// "trackSends" array is read member by member.
struct TrackSendInput {
    std::uint8_t return_index = 0;
    float gain_db = 0.0F;
    bool post_fader = true;
};
// Stands in the same namespace as TrackSendInput, so argument-dependent lookup through
// json::Tag<TrackSendInput> can find it.
constexpr auto json_fields(json::Tag<TrackSendInput>) {
    return json::fields<TrackSendInput>("struct TrackSendInput",
                                        json::required("returnIndex", &TrackSendInput::return_index),
                                        json::required("gainDb", &TrackSendInput::gain_db),
                                        json::required("postFader", &TrackSendInput::post_fader));
}

// Shaped like the argument of a clip registration: 26 members of every kind.
struct ClipRegistration {
    std::string clip_id, track_id;
    AudioFileRef audio_file;
    double start_beat = 0, length_beats = 0;
    std::int64_t source_offset_samples = 0;
    float gain_db = 0;
    std::optional<std::uint32_t> fade_in_samples, fade_out_samples;
    std::optional<FadeCurve> fade_in_curve, fade_out_curve;
    std::optional<std::vector<AudioClipGainPoint>> gain_envelope;
    float track_gain_db = 0, track_pan = 0;
    bool track_mute = false, track_solo = false;
    // The size of this list is what BM_ArgumentReading26Keys adds up to prove that the argument
    // was read.
    std::vector<TrackSendInput> track_sends;
    std::optional<std::uint8_t> folder_index;
    float bpm = 0;
    std::vector<daw::transport::TempoPoint> tempo_map;
    std::optional<std::string> project_path;
    std::optional<AudioClipWarp> warp;
    std::optional<double> crossfade_in_beats, crossfade_out_beats;
    std::optional<FadeCurve> crossfade_in_curve, crossfade_out_curve;
};
constexpr auto json_fields(json::Tag<ClipRegistration>) {
    using C = ClipRegistration;
    // The table has 26 entries: 6 required, 8 defaulted and 12 optional. The optional entries are
    // exactly the std::optional members. A member added above needs an entry here, and a key in
    // kClipRegistration if the benchmark is to cover it.
    return json::fields<C>(
        "struct RegisterAudioClipInput", json::required("clipId", &C::clip_id), json::required("trackId", &C::track_id),
        json::required("audioFile", &C::audio_file), json::required("startBeat", &C::start_beat),
        json::required("lengthBeats", &C::length_beats), json::defaulted("sourceOffsetSamples", &C::source_offset_samples),
        json::defaulted("gainDb", &C::gain_db), json::optional("fadeInSamples", &C::fade_in_samples),
        json::optional("fadeOutSamples", &C::fade_out_samples), json::optional("fadeInCurve", &C::fade_in_curve),
        json::optional("fadeOutCurve", &C::fade_out_curve), json::optional("gainEnvelope", &C::gain_envelope),
        json::defaulted("trackGainDb", &C::track_gain_db), json::defaulted("trackPan", &C::track_pan),
        json::defaulted("trackMute", &C::track_mute), json::defaulted("trackSolo", &C::track_solo),
        json::defaulted("trackSends", &C::track_sends), json::optional("folderIndex", &C::folder_index),
        json::required("bpm", &C::bpm), json::defaulted("tempoMap", &C::tempo_map),
        json::optional("projectPath", &C::project_path), json::optional("warp", &C::warp),
        json::optional("crossfadeInBeats", &C::crossfade_in_beats),
        json::optional("crossfadeOutBeats", &C::crossfade_out_beats),
        json::optional("crossfadeInCurve", &C::crossfade_in_curve),
        json::optional("crossfadeOutCurve", &C::crossfade_out_curve));
}

} // namespace bench_shape

namespace {

using namespace korvanel;
using Clock = std::chrono::steady_clock;
// The engine cycle in microseconds, the unit the round trips are measured in.
constexpr double kEngineCycleUs = 16000.0;

shell::AppSettings bench_settings() {
    shell::AppSettings settings;
    settings.folders = shell::AppFolders{};
    return settings;
}

// Each route gives three names, its own and two near misses, so 150 routes make 450 lookups a
// pass. Heap use and time are measured in separate loops over the same names.
void BM_RouteLookup(benchmark::State& state) {
    const ui::RouteTable& table = ui::application_routes();
    std::vector<std::string> names;
    for (const ui::CommandRoute& route : table.routes()) {
        std::string name(route.name);
        names.push_back(name);
        std::string other_last = name;
        // Changes only the last character, so the near miss keeps the length and differs at the
        // very end: "file_metadata" becomes "file_metadatx". A name already ending in 'x' gets
        // 'y', so the result always differs from its source. Needs a non-empty route name.
        other_last.back() = other_last.back() == 'x' ? 'y' : 'x';
        names.push_back(other_last);
        // The second near miss has the whole route name as its prefix and is one character longer.
        names.push_back(name + " ");
    }
    // Heap growth of a thousand passes, outside the timed loop (which allocates for itself).
    const std::size_t heap_before = bench::heap_in_use();
    bench::reset_heap_peak();
    for (int pass = 0; pass < 1000; ++pass) {
        for (const std::string& name : names) benchmark::DoNotOptimize(table.find(name));
    }
    // Taking the peak, not the use afterwards, also shows memory that a lookup allocates and frees
    // again.
    const std::size_t heap_growth = bench::heap_peak() - heap_before;

    std::size_t found = 0;
    const auto started = Clock::now();
    for (auto _ : state) {
        for (const std::string& name : names) {
            const ui::CommandRoute* route = table.find(name);
            benchmark::DoNotOptimize(route);
            found += route != nullptr;
        }
    }
    // One iteration is a whole pass, so the time is divided by passes times names: 1000 iterations
    // over 450 names are 450000 lookups.
    const double lookups = static_cast<double>(state.iterations() * names.size());
    state.counters["ns_per_lookup"] = std::chrono::duration<double, std::nano>(Clock::now() - started).count() / lookups;
    state.counters["heap_growth_bytes"] = static_cast<double>(heap_growth);
    // Every pass looks up the same names and hits equally often, so the integer division is exact.
    state.counters["hits_per_pass"] = static_cast<double>(found / state.iterations());
}
BENCHMARK(BM_RouteLookup);

// Takes its own copy to sort, so the caller's samples keep their order. Needs at least one sample
// and a fraction from 0 to 1. The index is rounded down: of 20000 samples, 0.99 gives 19799.01 and
// so element 19799.
double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

// Sends one call at a time and waits for its answer before the next, so calls never queue behind
// each other.
void BM_FileMetadataRoundTrip(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "korvanel-ui-bench-metadata";
    // The temporary stream closes at the end of this statement, so the content is written before
    // the first call asks about the file.
    std::ofstream(file) << "small";
    const std::string payload = R"({"path":")" + file.string() + R"("})";
    // The constructor returns only after the loop has reported Ready, which keeps start-up out of
    // the samples.
    bench::RunningDispatcher running(bench_settings());
    const shell::AppHandle app = running.app->handle();
    std::vector<double> micros;
    std::atomic<bool> answered{false};
    for (auto _ : state) {
        // Must come before invoke: a reset after it could overwrite an answer already given, and
        // the wait would never end.
        answered.store(false, std::memory_order_relaxed);
        const auto started = Clock::now();
        app.invoke("file_metadata", shell::JsonPayload{payload}, [&](shell::CommandOutcome outcome) {
            benchmark::DoNotOptimize(outcome);
            // The release store pairs with the acquire wait below. Storing before notifying
            // matters because a woken waiter checks the value again.
            answered.store(true, std::memory_order_release);
            answered.notify_one();
        });
        // Returns at once if the answer is already there, so a reply that beats this line is not
        // missed.
        answered.wait(false, std::memory_order_acquire);
        // Covers the way to the loop thread, the command itself and the waking of this thread.
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    std::filesystem::remove(file);
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    // A p99 of 160 microseconds, for example, is 1 percent of the cycle.
    state.counters["p99_share_of_16ms_cycle_pct"] = 100.0 * percentile(micros, 0.99) / kEngineCycleUs;
}
// With the count fixed at 20000, 200 samples lie above the p99 element. Real time is used because
// this thread mostly sleeps while it waits, which CPU time would hide.
BENCHMARK(BM_FileMetadataRoundTrip)->Iterations(20000)->UseRealTime();

// Holds all 26 keys, including those that may be left out, with null for two of the optional ones.
// The outer "input" key is the name the benchmark takes, and its check relies on there being two
// track sends.
constexpr const char* kClipRegistration = R"({"input":{
  "clipId":"clip-1","trackId":"track-1","audioFile":{"source":"app","path":"recordings/take-1.wav","hash":"ab12"},
  "startBeat":4.0,"lengthBeats":8.5,"sourceOffsetSamples":480,"gainDb":-3.0,"fadeInSamples":64,"fadeOutSamples":128,
  "fadeInCurve":"linear","fadeOutCurve":"equalPower","gainEnvelope":[{"beat":0,"gainDb":0},{"beat":2,"gainDb":-6}],
  "trackGainDb":-1.5,"trackPan":0.25,"trackMute":false,"trackSolo":true,
  "trackSends":[{"returnIndex":0,"gainDb":-12,"postFader":true},{"returnIndex":3,"gainDb":-6,"postFader":false}],
  "folderIndex":2,"bpm":120,"tempoMap":[{"beat":0,"bpm":120},{"beat":16,"bpm":140,"curve":"linear"}],
  "projectPath":"/home/user/Songs/One/one.korvanel","warp":{"mode":"off"},"crossfadeInBeats":0.5,
  "crossfadeOutBeats":null,"crossfadeInCurve":"linear","crossfadeOutCurve":null}})";

// Runs on this thread with only a builder's handle; no application is built and no loop runs.
void BM_ArgumentReading26Keys(benchmark::State& state) {
    shell::AppBuilder builder(bench_settings());
    const shell::AppHandle app = builder.handle();
    std::size_t taken = 0;
    for (auto _ : state) {
        // The call is moved into the context, so each iteration needs a new one, and building it
        // is part of the measured time.
        shell::CommandCall call{"register_audio_clip", shell::JsonPayload{kClipRegistration},
                                shell::CommandReply("register_audio_clip", [](shell::CommandOutcome) {})};
        ui::CommandContext context(app, std::move(call));
        context.take(ui::args::required<bench_shape::ClipRegistration>("input"))
            .answer([&](const bench_shape::ClipRegistration& input) { taken += input.track_sends.size(); });
    }
    // Two sends per call must add up to twice the iterations, 2000 for 1000. Without this check, a
    // refused argument would pass as a fast reading.
    if (taken != 2 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("the argument was not taken");
}
BENCHMARK(BM_ArgumentReading26Keys)->Unit(benchmark::kMicrosecond);

void BM_EventSinkTransportSnapshot(benchmark::State& state) {
    shell::AppBuilder builder(bench_settings());
    // Subscribed before the first emit and kept to the end, so every event has a receiver. Nothing
    // takes events from it during the loop.
    auto subscriber = builder.handle().events().subscribe();
    ui::UiEventSink sink(builder.handle());
    // Built once outside the loop, so the time is that of the sink and not of making the event.
    const engine_event::EngineEvent event = engine_event::EngineEvent::TransportSnapshot{
        {.status = daw::transport::TransportStatus::Playing, .position_beats = 129.0625, .position_samples = 3096000,
         .project_revision = 4, .transport_revision = 19, .snapshot_revision = 4711, .bpm = 128.0F,
         .loop_enabled = true, .loop_start = 64.0, .loop_end = 128.0}};
    for (auto _ : state) sink.emit(event);
    benchmark::DoNotOptimize(subscriber->dropped());
}
BENCHMARK(BM_EventSinkTransportSnapshot)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main, which runs the benchmarks registered above; --benchmark_filter picks some of them
// by name.
BENCHMARK_MAIN();
