// Warped stereo clips in follow mode rendered as the mixer renders them, in
// 512-frame blocks at 48 kHz, at rates 0.5, 1.0 and 1.9, through the live and
// the offline stretcher presets:
// - the time of one block for 8, 32 and 64 clips against the 10.67 ms block
//   period, mean and p99 (goal for 32 live clips on one core: 50 % and 70 %);
// - heap calls per block (goal: none);
// - one clip's block after a jump, pre-roll included (goal: 20 % of a block).

#include "korvanel/audio_clip/clip_player_factory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "heap_call_count.hpp"

namespace {

using korvanel::audio_clip::clip_player_factory::build_clip_player;
using korvanel::audio_clip::clip_player_factory::ClipPlayerSpec;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 512;
constexpr double kBlockPeriod = double(kBlock) / kRate;
constexpr double kProjectBpm = 120.0;

// Four minutes of audio, made once and shared by all players, so 64 clips do not need 64 copies.
// The fixed seed repeats the same hiss on every run.
const daw::audio_graph::SharedPcm& music() {
    static const daw::audio_graph::SharedPcm pcm = [] {
        const std::size_t frames = 240 * std::size_t{kRate};
        auto samples = std::make_shared<std::vector<float>>(2 * frames);
        std::minstd_rand noise(3);
        std::uniform_real_distribution<float> hiss(-0.02f, 0.02f);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            // The 220 Hz tone swells between 0.06 and 0.3 twice a second, and the hiss adds at
            // most 0.02, so the sum stays far from full scale.
            const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) *
                                              (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 2 * t))) +
                           hiss(noise);
            (*samples)[2 * i] = v;
            (*samples)[2 * i + 1] = -v;
        }
        return samples;
    }();
    return pcm;
}

// The spec holds only a pointer to warp. Both callers declare it before their players, so it
// outlives them.
std::unique_ptr<daw::audio_api::AudioSource> warped_clip(bool offline, std::size_t index,
                                                         const daw::transport::TempoMap& tempo,
                                                         const korvanel::project::AudioClipWarp& warp) {
    ClipPlayerSpec spec;
    spec.label = "clip-" + std::to_string(index);
    spec.samples = music();
    spec.start_beat = 0.0;
    spec.length_beats = 60.0; // 30 s of timeline, well inside the audio at every rate
    // Each clip starts 997 frames after the one before, so the players do not all work on the same
    // audio. Clip 63 starts at frame 62,811, about 1.3 s in.
    spec.source_offset = static_cast<std::int64_t>(index * 997);
    spec.warp = &warp;
    spec.source_sample_rate = kRate;
    spec.sample_rate = kRate;
    return build_clip_player(std::move(spec), tempo, offline);
}

void BM_WarpedClips(benchmark::State& state, bool offline) {
    const auto clips = static_cast<std::size_t>(state.range(0));
    const double rate = double(state.range(1)) / 100.0;
    const daw::transport::TempoMap tempo = daw::transport::TempoMap::constant(kProjectBpm);
    korvanel::project::AudioClipWarp warp;
    warp.mode = korvanel::project::WarpMode::Follow;
    // Following the project tempo plays the source at project bpm over source bpm, so dividing
    // here yields the wanted rate: 0.5 needs a 240 bpm source, 1.9 one of about 63.2 bpm.
    warp.source_bpm = kProjectBpm / rate;
    std::vector<std::unique_ptr<daw::audio_api::AudioSource>> players;
    for (std::size_t i = 0; i < clips; ++i) players.push_back(warped_clip(offline, i, tempo, warp));
    std::vector<float> block(2 * kBlock);
    std::uint64_t position = 0;
    // All players get the same position, which moves on once per block, so playback is continuous
    // and no player has to seek after the first block. Nothing wraps the position: the 30 s clips
    // last 2812 full blocks, warm-up included, which limits how far the iteration count can be
    // raised.
    auto render = [&] {
        std::fill(block.begin(), block.end(), 0.0f);
        for (auto& player : players) player->render(position, kRate, block);
        position += kBlock;
    };
    for (int warm = 0; warm < 8; ++warm) render(); // the first block seeks and pre-rolls
    std::vector<double> times;
    // Room for every timing is reserved before counting starts. Otherwise push_back would grow the
    // vector inside the loop and its heap calls would be charged to the renderer.
    times.reserve(static_cast<std::size_t>(state.max_iterations));
    // The counter keeps what earlier benchmarks added, so only the difference from this value
    // belongs to this run.
    const std::size_t calls_before = bench::heap_calls();
    bench::count_heap_calls(true);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        render();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Counting stops before the statistics, since filling the counters below may allocate.
    bench::count_heap_calls(false);
    std::sort(times.begin(), times.end());
    double mean = 0;
    for (double t : times) mean += t;
    mean /= double(times.size());
    state.counters["mean_share_of_block"] = mean / kBlockPeriod;
    // With 200 sorted timings the index is 198, the second slowest block; with 100 it is 99, the
    // slowest.
    state.counters["p99_share_of_block"] = times[times.size() * 99 / 100] / kBlockPeriod;
    state.counters["heap_calls_per_block"] =
        double(bench::heap_calls() - calls_before) / double(state.iterations());
    benchmark::DoNotOptimize(block.data());
}

// Every block starts somewhere else, so each one resets and pre-rolls.
void BM_SeekWithPreRoll(benchmark::State& state, bool offline) {
    const double rate = double(state.range(0)) / 100.0;
    const daw::transport::TempoMap tempo = daw::transport::TempoMap::constant(kProjectBpm);
    korvanel::project::AudioClipWarp warp;
    warp.mode = korvanel::project::WarpMode::Follow;
    warp.source_bpm = kProjectBpm / rate;
    auto player = warped_clip(offline, 0, tempo, warp);
    std::vector<float> block(2 * kBlock);
    std::minstd_rand jumps(11);
    // Jumps land in the first 20 s of a 30 s clip, so a block never reaches past its end.
    std::uniform_int_distribution<std::uint64_t> position(0, 20 * std::uint64_t{kRate});
    double seconds = 0;
    for (auto _ : state) {
        // Drawn before the clock starts, so share_of_block covers the render call alone.
        const std::uint64_t at = position(jumps);
        const auto start = std::chrono::steady_clock::now();
        player->render(at, kRate, block);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["share_of_block"] = seconds / double(state.iterations()) / kBlockPeriod;
}

// Benchmark arguments are integers, so rates are passed in percent and divided by 100 in the
// benchmark. Clips come first, as range(0), and the rate second, as range(1).
void clip_matrix(benchmark::internal::Benchmark* b) {
    for (long clips : {8, 32, 64}) {
        for (long rate : {50, 100, 190}) b->Args({clips, rate});
    }
}

// The fixed count keeps the position inside the clips: 200 blocks plus 8 for warm-up cover about
// 2.2 s. It also settles how many timings the p99 is taken from.
BENCHMARK_CAPTURE(BM_WarpedClips, live, false)->Apply(clip_matrix)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarpedClips, offline, true)->Apply(clip_matrix)->Iterations(100)->Unit(benchmark::kMillisecond);
// The single argument is the rate in percent; the captured flag picks the live or the offline
// preset.
BENCHMARK_CAPTURE(BM_SeekWithPreRoll, live, false)->Arg(50)->Arg(100)->Arg(190)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekWithPreRoll, offline, true)->Arg(50)->Arg(100)->Arg(190)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
