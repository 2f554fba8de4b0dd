// The whole "export_audio_mixdown" command (its body, from the request to the
// committed file) on projects of audio tracks playing 180 s clips of 48 kHz
// float WAV files, with gain and pan, a pre-fader and a post-fader send into
// two returns and four folder buses of which two are nested, beside `sox -m`
// of the same files on the same core in the same run. Run it pinned to one
// core (`taskset -c <core>`), as scripts/bench.sh does.
//
// Each project is exported twice:
// - with its clips registered for playback first, through the clip
//   registration command into an engine on the fake audio back end, as the
//   user interface registers them when a project opens: the export takes the
//   buffers the players hold (goal: at least 250 times real time with 32
//   tracks over 32 files);
// - from cold files: nothing registered, every file at a new modification
//   time, so the decoding is part of the command (goal: at least 60 times).
// Reported beside them: the peak resident memory of the registration and of
// each export over the decoded size of the files (goal: at most 1.15 with 128
// tracks over 32 files), and the time the machine takes to hand this process
// the memory of the decoded files (faulting in a buffer of their size), the
// floor of any decoding into memory, which a loaded machine raises.
//
// How the costs grow: 8, 32 and 128 tracks (over 8, 32 and 32 files, one clip
// per track), and 32 tracks over 32 files cut into 1, 4 and 16 clips each.

#include "korvanel/audio_commands/clip_commands.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/mixdown_commands/mixdown_commands.hpp"
#include "korvanel/plugin_runtime/plugin_host_state.hpp"
#include "korvanel/shell/app_builder.hpp"
#include "korvanel/shell/task_pool.hpp"

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/audio_engine.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/plugin_api/plugin_host.hpp"

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clip_files.hpp"
#include "fake_engine.hpp"
#include "mix_scene.hpp"
#include "outside_tool.hpp"
#include "run_conditions.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvanel;
using Clock = std::chrono::steady_clock;

constexpr int kMostFiles = 32;
constexpr std::uint32_t kRate = 48'000;
constexpr double kClipSeconds = 180.0;
constexpr double kBpm = 120.0;
constexpr int kRuns = 2;
constexpr int kSoxRuns = 2;
constexpr double kGigabyte = 1e9;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const bench::ClipFiles& clip_files() {
    static const bench::ClipFiles files(kMostFiles, kClipSeconds);
    return files;
}

// `tracks` audio tracks over the first `files` clip files (track t plays file
// t % files), each track's 180 s cut into `clips` consecutive clips.
struct Scene {
    int tracks = 0;
    int files = 0;
    int clips = 0;

    [[nodiscard]] std::vector<fs::path> inputs() const {
        std::vector<fs::path> paths;
        for (int t = 0; t < tracks; ++t) paths.push_back(clip_files().paths()[static_cast<std::size_t>(t % files)]);
        return paths;
    }
    [[nodiscard]] std::uint64_t decoded_bytes() const {
        return static_cast<std::uint64_t>(files) * clip_files().decoded_bytes_each();
    }
    [[nodiscard]] project::Project project() const {
        return bench::mix_scene_project({.track_files = inputs(),
                                         .bpm = kBpm,
                                         .clip_seconds = kClipSeconds,
                                         .file_rate = kRate,
                                         .clips_per_track = clips,
                                         .numbered_clip_ids = true,
                                         .fade_frames = std::nullopt});
    }
};

// ---- the live side: an engine on the fake back end and the registration ----

class CountingFailures final : public audio_commands::ClipEventSink {
public:
    void emit(std::string_view, std::string_view) override { ++failures; }
    std::atomic<int> failures{0};
};

// A running engine with every clip of the project registered on it.
class LivePlayback {
public:
    explicit LivePlayback(const project::Project& project) {
        state->store_engine(bench::start_fake_engine(backend, kRate));
        collector.emplace(*state);
        std::size_t clips = 0;
        for (const project::Track& track : project.model.tracks) clips += std::get<project::AudioTrack>(track).clips.size();
        std::latch done(static_cast<std::ptrdiff_t>(clips));
        audio_commands::ClipRegisterServices services;
        services.commands = {state, std::make_shared<bench::CountingExecutor>(pool, done), &queues,
                             audio_engine::RetryingCommandSender::sleeping_pause()};
        services.meters = std::make_shared<daw::engine::MeterRegistry>();
        services.folders = {std::unexpected("none"), std::unexpected("none"), std::unexpected("none")};
        services.events = failures;
        for (const project::Track& entry : project.model.tracks) {
            const auto& track = std::get<project::AudioTrack>(entry);
            for (const project::AudioClip& clip : track.clips) {
                audio_commands::RegisterAudioClipInput input;
                input.clip_id = clip.id;
                input.track_id = track.id;
                input.audio_file = clip.audio_file;
                input.timeline = {clip.start_beat, clip.length_beats, static_cast<float>(kBpm), {}};
                input.source_offset_samples = clip.source_offset_samples;
                input.track_gain_db = track.gain_db;
                input.track_pan = track.pan;
                audio_commands::register_audio_clip(std::move(input), services);
            }
        }
        done.wait();
    }
    ~LivePlayback() {
        collector.reset();
        pool.shutdown();
        state->take_engine();
    }
    LivePlayback(const LivePlayback&) = delete;
    LivePlayback& operator=(const LivePlayback&) = delete;

    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend = std::make_shared<daw::audio_device::FakeAudioBackend>();
    std::shared_ptr<audio_engine::AudioEngineState> state = std::make_shared<audio_engine::AudioEngineState>();
    std::shared_ptr<CountingFailures> failures = std::make_shared<CountingFailures>();
    audio_clip::ClipRegisterQueues queues;
    shell::TaskPool pool{{.max_threads = 8}};
    std::optional<bench::GraveyardCollector> collector;
};

// ---- the command ---------------------------------------------------------

struct Exported {
    double seconds = 0.0;
    std::uint64_t peak_resident = 0; // above what was resident before
};

std::optional<Exported> export_once(const project::Project& project, const audio_engine::AudioEngineState& engine,
                                    const fs::path& output) {
    shell::AppSettings settings;
    settings.folders = shell::AppFolders{clip_files().folder() / "data", std::unexpected(std::string("no cache")),
                                         std::unexpected(std::string("no resources"))};
    shell::AppBuilder builder(std::move(settings));
    plugin_runtime::PluginHostState plugins{std::make_shared<bench::NoPlugins>()};
    mixdown_commands::MixdownState export_state;
    const mixdown_commands::ExportServices services{builder.handle(), export_state, engine, plugins};
    bench::reset_peak_resident();
    const std::uint64_t before = bench::resident_bytes();
    const Clock::time_point start = Clock::now();
    auto result = mixdown_commands::export_audio_mixdown(services, output.string(), project, std::nullopt);
    const double seconds = seconds_since(start);
    const std::uint64_t peak = bench::peak_resident_bytes();
    std::error_code ignored;
    fs::remove(output, ignored);
    if (!result || result->status != mixdown_commands::ExportStatus::Completed) {
        std::fprintf(stderr, "export failed: %s\n", result ? "cancelled" : result.error().c_str());
        return std::nullopt;
    }
    return Exported{seconds, peak > before ? peak - before : 0};
}

// The seconds this process takes to fault in `bytes` of fresh memory.
double fresh_memory_seconds(std::uint64_t bytes) {
    const Clock::time_point start = Clock::now();
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 0.0;
    ::madvise(mapped, bytes, MADV_HUGEPAGE);
    for (std::uint64_t at = 0; at < bytes; at += 4096) static_cast<volatile char*>(mapped)[at] = 1;
    const double seconds = seconds_since(start);
    ::munmap(mapped, bytes);
    return seconds;
}

void BM_ExportCommand(benchmark::State& state) {
    const Scene scene{static_cast<int>(state.range(0)), std::min(static_cast<int>(state.range(0)), kMostFiles),
                      static_cast<int>(state.range(1))};
    const std::optional<int> core = bench::pinned_core();
    if (!core) {
        state.SkipWithError("run pinned to one core (taskset -c <core>), so sox runs on it too");
        return;
    }
    const bench::ClipFiles& files = clip_files();
    const project::Project project = scene.project();
    const fs::path output = files.folder() / "export.wav";
    const double decoded_gb = static_cast<double>(scene.decoded_bytes()) / kGigabyte;
    for (auto _ : state) {
        const auto sox = bench::sox_mix(*core, scene.inputs(), files.folder() / "sox-mix.wav", kSoxRuns);
        if (!sox) {
            state.SkipWithError("sox failed");
            return;
        }
        std::optional<Exported> registered, cold;
        double registration_s = 0.0;
        std::uint64_t registration_peak = 0;
        int failures = 0;
        for (int run = 0; run < kRuns; ++run) {
            {
                files.touch();
                bench::reset_peak_resident();
                const std::uint64_t before = bench::resident_bytes();
                const Clock::time_point start = Clock::now();
                const LivePlayback live(project);
                registration_s = seconds_since(start);
                registration_peak = std::max(registration_peak, bench::peak_resident_bytes() - before);
                failures += live.failures->failures.load();
                const auto exported = export_once(project, *live.state, output);
                if (!exported) {
                    state.SkipWithError("export failed");
                    return;
                }
                if (!registered || exported->seconds < registered->seconds) registered = exported;
            }
            files.touch();
            const audio_engine::AudioEngineState no_engine;
            const auto exported = export_once(project, no_engine, output);
            if (!exported) {
                state.SkipWithError("export failed");
                return;
            }
            if (!cold || exported->seconds < cold->seconds) cold = exported;
        }
        const double fresh = fresh_memory_seconds(scene.decoded_bytes());
        state.SetIterationTime(registered->seconds);
        state.counters["registered_x_real_time"] = kClipSeconds / registered->seconds;
        state.counters["cold_x_real_time"] = kClipSeconds / cold->seconds;
        state.counters["sox_x_real_time"] = kClipSeconds / sox->wall_s;
        state.counters["sox_over_registered"] = sox->wall_s / registered->seconds;
        state.counters["sox_over_cold"] = sox->wall_s / cold->seconds;
        state.counters["registration_peak_vs_decoded"] = static_cast<double>(registration_peak) / kGigabyte / decoded_gb;
        state.counters["registered_export_peak_vs_decoded"] =
            static_cast<double>(registered->peak_resident) / kGigabyte / decoded_gb;
        state.counters["cold_export_peak_vs_decoded"] = static_cast<double>(cold->peak_resident) / kGigabyte / decoded_gb;
        state.counters["fresh_memory_s"] = fresh;
        state.counters["registration_failures"] = failures;
        std::printf("export of %d tracks over %d files, %d clips per file: registered %.3f s = %.0fx real time, "
                    "cold %.3f s = %.1fx; sox -m %.3f s = %.1fx (cpu %.3f s), sox/registered %.1f, sox/cold %.2f; "
                    "peak resident over the %.2f GB decoded: registration %.3f, export registered %.3f, cold %.3f "
                    "(registration %.2f s, fresh memory of that size %.2f s); load %s\n",
                    scene.tracks, scene.files, scene.clips * scene.tracks / scene.files, registered->seconds,
                    kClipSeconds / registered->seconds, cold->seconds, kClipSeconds / cold->seconds, sox->wall_s,
                    kClipSeconds / sox->wall_s, sox->cpu_s, sox->wall_s / registered->seconds,
                    sox->wall_s / cold->seconds, decoded_gb,
                    static_cast<double>(registration_peak) / kGigabyte / decoded_gb,
                    static_cast<double>(registered->peak_resident) / kGigabyte / decoded_gb,
                    static_cast<double>(cold->peak_resident) / kGigabyte / decoded_gb, registration_s, fresh,
                    bench::load_average().c_str());
        std::fflush(stdout);
    }
}

BENCHMARK(BM_ExportCommand)
    ->ArgNames({"tracks", "clips_per_track"})
    ->Args({32, 1})
    ->Args({8, 1})
    ->Args({128, 1})
    ->Args({32, 4})
    ->Args({32, 16})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
