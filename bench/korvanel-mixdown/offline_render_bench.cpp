// The offline render of a large project against `sox -m` mixing the same
// files, both on the core this program is pinned to (run it as
// `taskset -c <core> korvanel-mixdown-bench`, or through run_pinned.sh beside
// it). The project: 32 audio tracks, each one clip of 180 s of stereo float at
// 48 kHz (with 10 ms fades in and out, or none), gain and pan per track, a
// pre-fader and a post-fader send into two returns, the tracks in four folder
// buses of which two are nested in the others, rendered into a WAV file.
// Reported: the block loop from the first block to the finalized file, as a
// multiple of real time (target at least 300) and against sox's wall time
// (target: faster); apart from it the decoding of the 32 files into memory,
// the mixer's construction, the warm-up and the whole render from reading the
// files to the finalized output; and the heap allocations of the loop (target
// 0). The 32 clip files (2.2 GB) are written once into a temporary folder and
// read once through the page cache before anything is timed. On a shared
// machine the loop runs five times over the decoded clips and sox three
// times; the best wall times make the ratios, and the CPU times (the render
// thread's, sox's own) show what waiting for the core added.
// The stems export of the same project (with the fades; without plug-ins, and
// with a pass-through plug-in on each return, which makes every stem warm up
// for the export's 1.5 s) reports its whole time, the time per stem, the share
// spent outside the block loops (building each stem, warming it up, finishing
// its file), and the block loops of all 32 stems against the mixdown's, both
// timed from the first block to the last (target: at most 3 times).

#include "korvanel/mixdown/mixdown_render.hpp"
#include "korvanel/mixdown/stems_render.hpp"

#include "korvanel/audio_files/pcm_cache.hpp"
#include "korvanel/float_wav/float_wav_file.hpp"

#include "daw/plugin_api/plugin_host.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <benchmark/benchmark.h>

#include "clip_files.hpp"
#include "heap_peak.hpp"
#include "mix_scene.hpp"
#include "outside_tool.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace korvanel;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 32;
constexpr std::uint32_t kRate = 48'000;
constexpr double kClipSeconds = 180.0;
constexpr double kBpm = 120.0;
constexpr std::uint32_t kFadeFrames = kRate / 100; // 10 ms

constexpr int kLoopRuns = 5;
constexpr int kSoxRuns = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The 32 clip files, written once for the whole run and removed at its end.
const bench::ClipFiles& clip_files() {
    static const bench::ClipFiles files(kTracks, kClipSeconds);
    return files;
}

// Every track plays its own file, in one clip with 10 ms fades or none.
project::Project scene(const bench::ClipFiles& files, bool fades) {
    return bench::mix_scene_project({.track_files = files.paths(),
                                     .bpm = kBpm,
                                     .clip_seconds = kClipSeconds,
                                     .file_rate = kRate,
                                     .fade_frames = fades ? std::optional(kFadeFrames) : std::nullopt});
}

// Decodes the clip files into `cache` at the render rate; the seconds it took,
// or none when a file failed.
std::optional<double> decode_clips(const bench::ClipFiles& files, audio_files::PcmCache& cache) {
    const Clock::time_point start = Clock::now();
    for (const fs::path& path : files.paths()) {
        if (!cache.get_or_load(path, audio_files::ResampleTarget{kRate, true})) return std::nullopt;
    }
    return seconds_since(start);
}

double sox_seconds = 0.0;

void BM_SoxMix(benchmark::State& state) {
    const bench::ClipFiles& files = clip_files();
    const std::optional<int> core = bench::pinned_core();
    if (!core) {
        state.SkipWithError("run pinned to one core (taskset -c <core>), so sox runs on it too");
        return;
    }
    for (auto _ : state) {
        const auto best = bench::sox_mix(*core, files.paths(), files.folder() / "sox-mix.wav", kSoxRuns);
        if (!best) {
            state.SkipWithError("sox failed");
            return;
        }
        sox_seconds = best->wall_s;
        state.SetIterationTime(sox_seconds);
        state.counters["x_real_time"] = kClipSeconds / sox_seconds;
        state.counters["cpu_s"] = best->cpu_s;
        std::printf("sox -m: best %.3f s = %.1fx real time (cpu %.3f s)\n", sox_seconds, kClipSeconds / sox_seconds,
                    best->cpu_s);
        std::fflush(stdout);
    }
}

void BM_OfflineRender(benchmark::State& state) {
    const bool fades = state.range(0) != 0;
    const bench::ClipFiles& files = clip_files();
    const project::Project project = scene(files, fades);
    bench::NoPlugins host;
    const mixdown::OfflineRenderOptions options{std::nullopt, 0.0, 0.0};
    const fs::path out = files.folder() / "mixdown.wav";
    for (auto _ : state) {
        // Decoding: the 32 files into memory, through a cache that keeps them all.
        audio_files::PcmCache cache(std::uint64_t{8} << 30);
        const std::optional<double> decoded = decode_clips(files, cache);
        if (!decoded) {
            state.SkipWithError("decode failed");
            return;
        }
        const double decode = *decoded;

        std::vector<double> loops;
        double best_loop = 0.0, best_cpu = 0.0, best_build = 0.0, warmup = 0.0;
        std::size_t allocations = 0;
        for (int run = 0; run < kLoopRuns; ++run) {
            const Clock::time_point build_start = Clock::now();
            auto prepared = mixdown::PreparedRender::prepare(project, host, {}, kRate, options, false, cache);
            if (!prepared) {
                state.SkipWithError(prepared.error().c_str());
                return;
            }
            const double build = seconds_since(build_start);
            std::atomic<bool> cancel{false};
            Clock::time_point loop_start{};
            double cpu_start = 0.0;
            std::size_t run_allocations = 0;
            const Clock::time_point write_start = Clock::now();
            auto outcome = prepared->write_wav(out, cancel, [&](std::uint64_t done, std::uint64_t total) {
                if (done == 0) {
                    loop_start = Clock::now();
                    cpu_start = thread_cpu_seconds();
                    run_allocations = bench::heap_allocations();
                } else if (done == total) {
                    run_allocations = bench::heap_allocations() - run_allocations;
                }
            });
            // The loop ends with the finalized file.
            const double loop = seconds_since(loop_start);
            const double cpu = thread_cpu_seconds() - cpu_start;
            if (!outcome) {
                state.SkipWithError(outcome.error().c_str());
                return;
            }
            if (loops.empty() || loop < best_loop) {
                best_loop = loop;
                best_cpu = cpu;
                best_build = build;
                warmup = std::chrono::duration<double>(loop_start - write_start).count();
            }
            allocations = std::max(allocations, run_allocations);
            loops.push_back(loop);
            fs::remove(out);
        }
        const double whole = decode + best_build + warmup + best_loop;
        state.SetIterationTime(best_loop);
        state.counters["x_real_time"] = kClipSeconds / best_loop;
        state.counters["median_s"] = median(loops);
        state.counters["cpu_s"] = best_cpu;
        state.counters["decode_s"] = decode;
        state.counters["build_s"] = best_build;
        state.counters["warmup_s"] = warmup;
        state.counters["whole_s"] = whole;
        state.counters["loop_allocations"] = static_cast<double>(allocations);
        if (sox_seconds > 0.0) {
            state.counters["sox_over_loop"] = sox_seconds / best_loop;
            state.counters["sox_over_whole"] = sox_seconds / whole;
        }
        std::printf("render (%s): loop best %.3f s = %.0fx real time (median %.3f s, cpu %.3f s), sox/loop %.1f; "
                    "decode %.2f s, build %.3f s, warm-up %.4f s, whole %.2f s, sox/whole %.2f; "
                    "%zu allocations in the loop\n",
                    fades ? "10 ms fades" : "no fades", best_loop, kClipSeconds / best_loop, median(loops), best_cpu,
                    sox_seconds > 0.0 ? sox_seconds / best_loop : 0.0, decode, best_build, warmup, whole,
                    sox_seconds > 0.0 ? sox_seconds / whole : 0.0, allocations);
        std::fflush(stdout);
    }
}

// Every bundle is a plug-in that passes its input through.
class PassThroughPlugins final : public daw::plugin_api::PluginHost {
public:
    std::expected<std::vector<daw::plugin_api::PluginInfo>, daw::plugin_api::PluginError> scan(
        std::span<const fs::path>, const daw::plugin_api::ScanProgress&) override {
        return std::vector<daw::plugin_api::PluginInfo>{};
    }
    std::expected<std::unique_ptr<daw::plugin_api::PluginInstance>, daw::plugin_api::PluginError> instantiate(
        const daw::plugin_api::PluginIdentifier&) override {
        return daw::plugin_api::testing::FakePlugin::make({});
    }
};

// The times of one render's first and last progress reports.
struct BlockLoop {
    Clock::time_point first{};
    Clock::time_point last{};
    [[nodiscard]] double seconds() const { return std::chrono::duration<double>(last - first).count(); }
};

void BM_StemsExport(benchmark::State& state) {
    const bool return_effects = state.range(0) != 0;
    const bench::ClipFiles& files = clip_files();
    project::Project project = scene(files, true);
    if (return_effects) {
        for (project::BusTrack& bus : project.model.return_buses) {
            project::TrackPlugin slot;
            slot.id = bus.id + "-fx";
            slot.identifier = daw::plugin_api::PluginIdentifier::vst3("/bench/pass.vst3", "PASS");
            bus.effects.push_back(slot);
        }
    }
    bench::NoPlugins none;
    PassThroughPlugins pass;
    daw::plugin_api::PluginHost& host = return_effects ? static_cast<daw::plugin_api::PluginHost&>(pass) : none;
    // The export's own options: the whole content, no tail, the 1.5 s warm-up.
    const mixdown::OfflineRenderOptions options{std::nullopt, 0.0, 1.5};
    const fs::path stems = files.folder() / "stems";
    for (auto _ : state) {
        audio_files::PcmCache cache(std::uint64_t{8} << 30);
        const std::optional<double> decoded = decode_clips(files, cache);
        if (!decoded) {
            state.SkipWithError("decode failed");
            return;
        }
        const double decode = *decoded;

        // The mixdown's block loop, timed as the stems' are.
        auto prepared = mixdown::PreparedRender::prepare(project, host, {}, kRate, options, false, cache);
        if (!prepared) {
            state.SkipWithError(prepared.error().c_str());
            return;
        }
        std::atomic<bool> cancel{false};
        BlockLoop mix;
        const fs::path mix_path = files.folder() / "mixdown.wav";
        auto mixed = prepared->write_wav(mix_path, cancel, [&](std::uint64_t done, std::uint64_t total) {
            if (done == 0) {
                mix.first = Clock::now();
            } else if (done == total) {
                mix.last = Clock::now();
            }
        });
        if (!mixed) {
            state.SkipWithError(mixed.error().c_str());
            return;
        }
        fs::remove(mix_path);

        std::vector<BlockLoop> loops(kTracks);
        std::vector<Clock::time_point> ends;
        const Clock::time_point start = Clock::now();
        auto outcome = mixdown::render_stems_to_wavs(
            project, host, {}, kRate, options, stems, cancel,
            [&](std::size_t index, std::size_t, const std::string&, std::uint64_t done, std::uint64_t total) {
                const Clock::time_point now = Clock::now();
                if (done == 0) {
                    loops[index].first = now;
                    // The stems before are complete: only one is kept on the disk at a time.
                    std::error_code ignored;
                    for (const auto& entry : fs::directory_iterator(stems, ignored)) {
                        if (!entry.path().filename().string().starts_with(".")) fs::remove(entry.path(), ignored);
                    }
                } else if (done == total) {
                    loops[index].last = now;
                }
            },
            mixdown::RenderClock::steady(), cache);
        const double whole = seconds_since(start);
        if (!outcome || outcome->stems.size() != static_cast<std::size_t>(kTracks)) {
            state.SkipWithError(outcome ? "not every stem was written" : outcome.error().c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(stems, ignored);

        double loop_sum = 0.0;
        double longest_loop = 0.0;
        double outside_loops = 0.0; // finishing a stem, building the next and warming it up
        Clock::time_point previous_end = start;
        for (const BlockLoop& loop : loops) {
            loop_sum += loop.seconds();
            longest_loop = std::max(longest_loop, loop.seconds());
            outside_loops += std::chrono::duration<double>(loop.first - previous_end).count();
            previous_end = loop.last;
        }
        state.SetIterationTime(whole);
        state.counters["whole_s"] = whole;
        state.counters["per_stem_s"] = whole / kTracks;
        state.counters["loops_s"] = loop_sum;
        state.counters["mix_loop_s"] = mix.seconds();
        state.counters["loops_over_mix_loop"] = loop_sum / mix.seconds();
        state.counters["outside_loops_share"] = outside_loops / whole;
        state.counters["decode_s"] = decode;
        std::printf("stems (%s): whole %.2f s, %.3f s per stem (block loop mean %.3f s, longest %.3f s); "
                    "block loops of all stems %.2f s = %.2fx the mixdown's %.3f s (target <= 3); outside the "
                    "block loops (construction, warm-up, finishing) %.2f s = %.0f%% of the whole; decode %.2f s\n",
                    return_effects ? "pass-through plug-ins on both returns" : "no plug-ins", whole, whole / kTracks,
                    loop_sum / kTracks, longest_loop, loop_sum, loop_sum / mix.seconds(), mix.seconds(),
                    outside_loops, 100.0 * outside_loops / whole, decode);
        std::fflush(stdout);
    }
}

BENCHMARK(BM_SoxMix)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfflineRender)->ArgName("fades")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StemsExport)->ArgName("return_effects")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
