// Recording 16 stereo tracks at 48 kHz for 60 s (or
// KORVANEL_CAPTURE_BENCH_SECONDS): a producer pushes 512-frame
// blocks at the real-time pace into 32,768-sample capture tap rings, as the
// audio thread does. Reported, with their goals:
// - overruns: samples the taps dropped (goal 0);
// - capture_cpu_percent: CPU time of the capture and writer threads over the
//   wall time, in percent of one core (goal at most 5), and the writer's share;
// - checkpoint_p99_ms: the 99th percentile of one file's checkpoint (goal at most 50);
// - finalize_ms: from the stop until all 16 takes are finalized (goal at most 250).
// BM_Wake16ThreadsEvery4ms measures, for reference, what 16 threads that only
// wake every 4 ms cost on this machine: the floor under capture_cpu_percent.

#include "korvanel/audio_recording/audio_capture_runtime.hpp"

#include "daw/mixer/capture_ring.hpp"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace korvanel::audio_recording;

// Plays the audio thread's part against a real capture runtime: the benchmark thread pushes
// synthetic blocks into one ring per track, and a worker per track reads the other end through a
// feed. The drop counter of each tap is shared with its feed and summed at the end. CPU time comes
// from /proc by thread name, so it has to be sampled while the capture threads still live, that is
// before the stop. A second benchmark measures bare periodic wakes with the same sampling
// function.
constexpr std::uint32_t kRate = 48'000;
constexpr int kTracks = 16;
constexpr std::uint64_t kBlockFrames = 512;
// Counts single samples, not frames: a stereo block is 512 * 2 = 1,024 samples, so this amounts to
// 32 blocks, or about 341 ms of sound at 48 kHz. A worker stalled for longer than that makes its
// tap drop samples.
constexpr std::size_t kRingSamples = 32'768;
constexpr std::uint64_t kDefaultSeconds = 60;

// KORVANEL_CAPTURE_BENCH_SECONDS shortens the recording while iterating.
std::uint64_t recording_seconds() {
    const char* seconds = std::getenv("KORVANEL_CAPTURE_BENCH_SECONDS");
    // strtol yields 0 for text that does not start with a number, so an unset, non-numeric, zero
    // or negative value falls back to the default, while "5s" counts as 5.
    const long parsed = seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 0;
    return parsed > 0 ? static_cast<std::uint64_t>(parsed) : kDefaultSeconds;
}

// The runtime's stop wants a seam to an engine. There is none here: the taps belong to the
// benchmark, which has pushed its last block before it calls stop, so both calls have nothing to
// do.
struct NoEngine final : CaptureStopSeam {
    void remove_capture_taps(std::span<const daw::core::AudioSourceId>) override {}
    void release_capture_keys() override {}
};

// CPU seconds of this process's threads whose name starts with `prefix`.
double thread_cpu_seconds(std::string_view prefix) {
    double seconds = 0.0;
    // The kernel reports thread times in clock ticks. At 100 ticks per second one tick is 10 ms,
    // which is also the finest step this function can resolve.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Lists live threads only; the time of a thread that has exited is no longer found here.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with(prefix)) continue;
        std::ifstream stat_file(task.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // The second field is the thread name in parentheses and may itself hold spaces or
        // parentheses, so splitting starts after the last ')'. "7 (audio-capture-w) S 1 ..."
        // becomes "S 1 ...", whose first word is field 3; hence the loop starts at 3 and finds
        // user time at 14 and system time at 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double utime = 0;
        double stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        seconds += (utime + stime) / ticks;
    }
    return seconds;
}

void BM_Record16StereoTracks(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("korvanel-capture-bench-" + std::to_string(::getpid()));
    // Guards the list against observer calls from threads other than this one. Both are declared
    // outside the loop because the observer refers to them for as long as the runtime lives.
    std::mutex checkpoint_mutex;
    std::vector<double> checkpoints_ms;
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        CaptureOptions options;
        options.checkpoint_observer = [&](std::chrono::nanoseconds took) {
            const std::scoped_lock lock(checkpoint_mutex);
            checkpoints_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
        };
        AudioCaptureRuntime runtime(folder, options);
        std::vector<std::unique_ptr<daw::mixer::CaptureRingWriter>> taps;
        for (int track = 0; track < kTracks; ++track) {
            // Shared by the tap that writes and the feed that reads, so the ring lasts until both
            // are gone.
            auto ring = std::make_shared<daw::core::FloatRing>(kRingSamples);
            taps.push_back(std::make_unique<daw::mixer::CaptureRingWriter>(ring));
            (void)runtime.spawn_worker(CaptureStart{"track-" + std::to_string(track), {2, 0, 2, kRate}, 0, 0.0},
                                       std::make_unique<FloatRingFeed>(ring, taps.back()->dropped_samples()));
        }
        std::vector<float> block(kBlockFrames * 2);
        const auto began = std::chrono::steady_clock::now();
        // Whole blocks only: 60 s * 48,000 / 512 gives 5,625.
        const std::uint64_t blocks = recording_seconds() * kRate / kBlockFrames;
        for (std::uint64_t b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>((b + i) % 1000) / 1000.0F;
            for (auto& tap : taps) tap->push(block);
            // Each deadline is counted from the start, not from the previous wake, so a late wake
            // or the rounding to microseconds does not add up over the run. The first falls at
            // 10,666 µs.
            std::this_thread::sleep_until(began + std::chrono::microseconds((b + 1) * kBlockFrames * 1'000'000 / kRate));
            // The periodic upkeep runs about every 683 ms (64 blocks of 10.67 ms), on the same
            // thread as the producer.
            if (b % 64 == 0) {
                runtime.tick_wav_writer(folder);
                (void)runtime.drain_progress();
            }
        }
        // Wall and CPU time are both taken before the stop, so finalizing counts towards neither
        // and the capture threads are still there to be read.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // Thread names keep 15 bytes: "audio-capture-w" is the writer.
        const double cpu = thread_cpu_seconds("audio-capture");
        // A subset of the figure above, whose shorter prefix matches the writer as well.
        const double writer_cpu = thread_cpu_seconds("audio-capture-w");

        NoEngine seam;
        const auto stop_began = std::chrono::steady_clock::now();
        // The order matters: stop ends the capture, the join waits for the writers, and only then
        // are their files collected. The sort below reads the checkpoint list without the lock and
        // relies on that join.
        runtime.stop(seam);
        runtime.join_all_writers();
        runtime.collect_written_files();
        const double finalize_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_began).count();

        std::uint64_t overruns = 0;
        for (const auto& tap : taps) overruns += tap->dropped_samples()->load();
        std::sort(checkpoints_ms.begin(), checkpoints_ms.end());
        // With 200 checkpoints the index is 198, the second largest value. An empty list reports
        // 0.
        const double p99 = checkpoints_ms.empty()
                               ? 0.0
                               : checkpoints_ms[std::min(checkpoints_ms.size() - 1, checkpoints_ms.size() * 99 / 100)];
        state.counters["overruns"] = static_cast<double>(overruns);
        state.counters["capture_cpu_percent"] = 100.0 * cpu / wall;
        state.counters["writer_cpu_percent"] = 100.0 * writer_cpu / wall;
        state.counters["checkpoint_p99_ms"] = p99;
        state.counters["checkpoints"] = static_cast<double>(checkpoints_ms.size());
        state.counters["finalize_ms"] = finalize_ms;
        state.counters["takes_written"] = static_cast<double>(runtime.take_written_files().size());
        // Reports the recording's wall time as the iteration time, leaving setup and finalizing
        // out.
        state.SetIterationTime(wall);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Record16StereoTracks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Wake16ThreadsEvery4ms(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int track = 0; track < kTracks; ++track) {
            threads.emplace_back([&stop] {
                ::pthread_setname_np(::pthread_self(), "idle-wake");
                while (!stop.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(4));
            });
        }
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // Sampled before the stop flag is set, since threads that have exited would no longer be
        // counted.
        const double cpu = thread_cpu_seconds("idle-wake");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        stop = true;
        for (auto& thread : threads) thread.join();
        state.counters["wake_cpu_percent"] = 100.0 * cpu / wall;
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_Wake16ThreadsEvery4ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
