// Opening a project's audio clips: 256 registrations over 16 files (60 s at
// 44.1 kHz stereo each) through an 8-thread task pool, against an engine on
// the fake back end whose own thread renders 256-frame blocks at 48 kHz and
// whose retired objects a worker collects every 16 ms, as the engine worker does.
// Goals:
// - time until every clip is registered at most 1.25 times that of decoding
//   the 16 files once on the same pool (`time_vs_decode`);
// - peak heap at most 1.25 times their decoded size (`peak_heap_vs_decoded`;
//   `decode_peak_heap_vs_decoded` is that of the decoding alone);
// - no registration ending with "audio command queue is full"
//   (`full_ring_failures`; `full_ring_retries` counts the waits for the ring).

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <latch>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/audio_engine.hpp"
#include "fake_engine.hpp"
#include "heap_peak.hpp"
#include "korvanel/audio_clip/load_audio_clip.hpp"
#include "korvanel/audio_commands/clip_commands.hpp"

namespace {

using namespace korvanel;

// Clip i reads file i % kFiles, so with 256 clips over 16 files each file is registered 16 times.
// Keep kClips a multiple of kFiles if every file is to get the same share.
constexpr int kFiles = 16;
constexpr int kClips = 256;
constexpr int kFileRate = 44'100;
constexpr int kSeconds = 60;
constexpr std::uint32_t kEngineRate = 48'000;
constexpr std::size_t kPoolThreads = 8;

// Written once, removed when the program ends.
struct BenchFiles {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "korvanel-clip-register-bench";
    std::vector<std::filesystem::path> paths;

    BenchFiles() {
        std::filesystem::create_directories(folder);
        // One second of interleaved stereo, hence two samples per frame. The buffer is refilled
        // and written kSeconds times, so a whole minute never sits in memory.
        std::vector<short> chunk(2 * kFileRate);
        for (int f = 0; f < kFiles; ++f) {
            paths.push_back(folder / ("take-" + std::to_string(f) + ".wav"));
            SF_INFO info{};
            info.samplerate = kFileRate;
            info.channels = 2;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* out = sf_open(paths.back().c_str(), SFM_WRITE, &info);
            // Each file gets its own tone, from 110 Hz for f = 0 to 1760 Hz for f = 15, so no two
            // files hold the same audio.
            const double pitch = 110.0 * (f + 1);
            for (int second = 0; second < kSeconds; ++second) {
                for (int i = 0; i < kFileRate; ++i) {
                    const double t = second + double(i) / kFileRate;
                    const auto v = static_cast<short>(12000 * std::sin(2 * std::numbers::pi * pitch * t));
                    chunk[2 * i] = v;
                    chunk[2 * i + 1] = static_cast<short>(-v);
                }
                sf_write_short(out, chunk.data(), static_cast<sf_count_t>(chunk.size()));
            }
            // Closing completes the file on disk, which has to happen before a load opens it by
            // path.
            sf_close(out);
        }
    }
    ~BenchFiles() {
        // The overload with an error code reports a failed removal there instead of throwing it,
        // since an exception leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// The static is built by the first call and destroyed at program exit. The benchmark calls this
// ahead of its loop so that writing 16 minutes of audio falls outside every measurement.
const BenchFiles& bench_files() {
    static const BenchFiles files;
    return files;
}

// The 16 files at the engine rate, interleaved stereo floats.
std::size_t decoded_bytes() {
    // 60 s at 48 kHz is 2,880,000 frames. At two 4-byte floats each that is 23,040,000 bytes per
    // file and 368,640,000 for all 16.
    const auto frames = static_cast<std::size_t>(std::llround(double(kSeconds) * kEngineRate));
    return std::size_t{kFiles} * frames * 2 * sizeof(float);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class CountingEvents final : public audio_commands::ClipEventSink {
public:
    // Every event counts as a failure, whatever its name. The full ring is recognised by the
    // wording of its message, so if that wording changes, full_ring stays at 0 while failures
    // still rises. Atomic counters keep concurrent calls from losing a count.
    void emit(std::string_view, std::string_view payload) override {
        ++failures;
        if (payload.find("audio command queue is full") != std::string_view::npos) ++full_ring;
    }
    std::atomic<int> failures{0};
    std::atomic<int> full_ring{0};
};

// Result of both the decoding baseline and the registration run. peak_heap is the rise above the
// heap in use at the start, not the absolute peak.
struct RegisterCost {
    double seconds = 0.0;
    std::size_t peak_heap = 0;
    int failures = 0;
    int full_ring = 0;
    int retries = 0;
};

// The baseline of both ratios. Its cache is new on each call, so nothing decoded by an earlier
// iteration can shorten it. The cache and latch are declared before the pool, so they outlive it;
// its tasks hold references to both.
RegisterCost decode_once() {
    const BenchFiles& files = bench_files();
    audio_files::PcmCache cache;
    std::latch done(kFiles);
    shell::TaskPool pool({.max_threads = kPoolThreads});
    // Taken once the cache, latch and pool exist, so what they allocated up to here is part of
    // `before` and drops out of the difference.
    bench::reset_heap_peak();
    const std::size_t before = bench::heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : files.paths) {
        (void)pool.spawn([&cache, &done, path](const shell::TaskToken&) {
            // The loaded clip is a temporary that is gone by the end of this statement, before the
            // latch counts down.
            benchmark::DoNotOptimize(audio_clip::load_audio_clip({"absolute", path.string(), std::nullopt}, {},
                                                                 kEngineRate, false, cache));
            done.count_down();
        });
    }
    done.wait();
    // Braced initialisers run from left to right, so the clock is read before the heap peak.
    return {seconds_since(start), bench::heap_peak() - before, 0, 0, 0};
}

RegisterCost register_all() {
    const BenchFiles& files = bench_files();
    auto backend = std::make_shared<daw::audio_device::FakeAudioBackend>();
    auto state = std::make_shared<audio_engine::AudioEngineState>();
    state->store_engine(bench::start_fake_engine(backend, kEngineRate));
    // Declared after the state it refers to, so it is destroyed first.
    const bench::GraveyardCollector collector(*state);
    audio_files::PcmCache cache;
    audio_clip::ClipRegisterQueues queues;
    auto events = std::make_shared<CountingEvents>();
    std::atomic<int> retries{0};
    std::latch done(kClips);
    shell::TaskPool pool({.max_threads = kPoolThreads});

    audio_commands::ClipRegisterServices services;
    // The services keep plain pointers to the queues and the cache and a reference to retries, so
    // all three must outlive the work. The latch starts at kClips, so the wait below ends only
    // after 256 countdowns made through this executor.
    services.commands = {state, std::make_shared<bench::CountingExecutor>(pool, done), &queues,
                         [&retries](std::chrono::milliseconds pause) {
                             // The pause is really slept, so waiting for room in the ring counts
                             // towards the measured time.
                             ++retries;
                             std::this_thread::sleep_for(pause);
                         }};
    services.meters = std::make_shared<daw::engine::MeterRegistry>();
    services.folders = {std::unexpected("none"), std::unexpected("none"), std::unexpected("none")};
    services.events = events;
    services.cache = &cache;

    bench::reset_heap_peak();
    const std::size_t before = bench::heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kClips; ++i) {
        audio_commands::RegisterAudioClipInput input;
        input.clip_id = "clip-" + std::to_string(i);
        input.track_id = "track-" + std::to_string(i % kFiles);
        input.audio_file = {"absolute", files.paths[i % kFiles].string(), std::nullopt};
        // Integer division moves the position on by 8 after each round of 16 clips. For i = 35 the
        // clip uses take-3 and track-3 and gets 8 * (35 / 16) = 16.
        input.timeline = {double(8 * (i / kFiles)), 8.0, 120.0f, {}};
        input.fades.fade_in_samples = 480;
        input.track_sends = {{-6.0f, 0, true}};
        audio_commands::register_audio_clip(std::move(input), services);
    }
    done.wait();
    // Measured before the shutdown, so stopping the pool adds nothing to the time.
    RegisterCost cost{seconds_since(start), bench::heap_peak() - before, events->failures.load(),
                      events->full_ring.load(), retries.load()};
    // Done explicitly while the services still exist: they are declared after the pool, so at the
    // end of the scope they would be destroyed before it.
    pool.shutdown();
    return cost;
}

template <typename T>
T median(std::vector<T> values) {
    // Sorts its own copy, so the caller's order is kept. There must be at least one value; with an
    // even number this picks the upper of the two middle ones.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_RegisterClipsOfSixteenFiles(benchmark::State& state) {
    (void)bench_files();
    // Each iteration pairs a decode with a registration run, so a machine that slows down affects
    // both sides of the ratio. The benchmark's own time covers both runs together, so the goals
    // are read from the counters.
    std::vector<double> time_ratios;
    std::vector<double> heap_ratios;
    std::vector<double> decode_heap_ratios;
    int failures = 0;
    int full_ring = 0;
    int retries = 0;
    double decode_seconds = 0.0;
    for (auto _ : state) {
        const RegisterCost decode = decode_once();
        const RegisterCost registration = register_all();
        time_ratios.push_back(registration.seconds / decode.seconds);
        heap_ratios.push_back(double(registration.peak_heap) / double(decoded_bytes()));
        decode_heap_ratios.push_back(double(decode.peak_heap) / double(decoded_bytes()));
        // Failures and retries are summed over all iterations, unlike the ratios, so a single bad
        // run cannot disappear behind a median.
        failures += registration.failures;
        full_ring += registration.full_ring;
        retries += registration.retries;
        decode_seconds += decode.seconds;
    }
    state.counters["time_vs_decode"] = median(time_ratios);
    state.counters["peak_heap_vs_decoded"] = median(heap_ratios);
    state.counters["decode_peak_heap_vs_decoded"] = median(decode_heap_ratios);
    state.counters["decode_s"] = decode_seconds / double(state.iterations());
    state.counters["failures"] = failures;
    state.counters["full_ring_failures"] = full_ring;
    state.counters["full_ring_retries"] = retries;
}

// Three fixed iterations give the median a true middle value, at index 3 / 2 = 1.
BENCHMARK(BM_RegisterClipsOfSixteenFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
