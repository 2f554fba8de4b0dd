// The ARA bridge's own cost, on the fake ARA plug-in of the Ara test bundle (a
// real bundle loaded through the dynamic loader) with the host's standalone
// main thread:
//   ProcessAudio: process_audio through `AraBridgeOwnedPluginInstance` against
//     the plain companion of the same plug-in, 64, 256 and 1024 frames, turns
//     of 256 blocks of each timed in turn; "bridge_ns" and "plain_ns" are the
//     median turns' times per block, which a loaded machine's preemptions
//     disturb least, "ratio" bridge over plain (target: at most 1.02), and
//     "allocations" the heap allocations while they run (target: none).
//   IdleCoordinators: 16 bridges without traffic for 10 s, their coordinators
//     waking every 5 ms; "cpu_percent_per_bridge" is the process's CPU time
//     over that time (the benchmark thread sleeps) in percent of one core per
//     bridge (target: at most 0.15), "target_ratio" the figure over the target,
//     and "timed_wait_floor_percent" the same figure for as many threads that
//     only wait 5 ms on a condition variable, again and again: what the
//     machine charges for the wake-ups themselves.

#include "daw/plugin_vst3/ara_bridge/instantiation.hpp"
#include "daw/plugin_vst3/class_description.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"
#include "daw/transport/process_timeline.hpp"

#include "heap_peak.hpp"
#include "test_bundle_ids.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace vst3 = daw::plugin_vst3;
namespace plugin_api = daw::plugin_api;
namespace transport = daw::transport;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSampleRate = 48'000;
constexpr std::uint32_t kMaxFrames = 1024;
constexpr int kBlocksPerTurn = 256;
constexpr std::size_t kIdleBridges = 16;
constexpr auto kIdleTime = std::chrono::seconds(10);
constexpr double kIdleTargetPercent = 0.15;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "ara_bridge_bench: %s\n", what.c_str());
    std::exit(1);
}

class NullTransportSink final : public plugin_api::PluginTransportRequestSink {
public:
    std::expected<void, std::string> submit_transport_request(const plugin_api::PluginTransportRequest&) override {
        return {};
    }
};

plugin_api::PluginIdentifier ara_effect() {
    vst3::abi::Uid cid;
    std::memcpy(cid.bytes.data(), DTP_PLAIN_EFFECT_CID, 16);
    return plugin_api::PluginIdentifier::vst3(std::string(DAW_VST3_TEST_BUNDLE_DIR) + "/Ara.vst3",
                                              vst3::tuid_to_hex(cid));
}

// A 0.1 s clip of silence at 48 kHz.
vst3::AraBridgeDocumentSpec silent_document(std::size_t index) {
    auto pcm = vst3::AraPcmSource::silent_stereo(kSampleRate, kSampleRate / 10);
    if (!pcm) fail(pcm.error());
    const std::string id = "bench-" + std::to_string(index);
    return {"Bench Document",
            "Host Timeline",
            "ARA Bridge",
            "ARA Bridge Silence",
            id + ".source",
            "ARA Bridge Modification",
            id + ".modification",
            "ARA Bridge Region",
            std::move(*pcm),
            0.0,
            0.1};
}

std::shared_ptr<const transport::ProcessTimeline> constant_timeline() {
    auto timeline = transport::ProcessTimeline::new_with_revision(
        1, transport::TempoMap::constant(120.0), transport::TimeSignatureMap::constant(4, 4), std::nullopt);
    if (!timeline) fail("the timeline was refused");
    return std::make_shared<const transport::ProcessTimeline>(std::move(*timeline));
}

vst3::AraVst3BridgeInstantiation bridge_of(const vst3::Vst3Host& host, std::size_t index) {
    auto made = host.instantiate_ara_bridge_with_archive(ara_effect(), 7, 7, silent_document(index), std::nullopt,
                                                         constant_timeline(), std::make_shared<NullTransportSink>());
    if (!made) fail(made.error().display());
    if (!std::holds_alternative<vst3::ara_bridge_outcome::Bridged>(made->outcome)) fail("the plug-in was not bridged");
    // Answered once its coordinator runs: what the thread sets up at its start
    // is done before anything is measured.
    if (!made->control->store_archive_with_timeout(std::chrono::seconds(10))) fail("the coordinator did not answer");
    return std::move(*made);
}

// Destroys the bridge and waits until its coordinator has torn it down, so
// that nothing of it runs on into the next benchmark.
void destroy_and_wait(vst3::AraVst3BridgeInstantiation& made) {
    if (!made.instance->destroy()) fail("destroy failed");
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (made.control->running()) {
        if (Clock::now() > give_up) fail("the coordinator did not end");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Stereo buffers and a context for blocks of `frames`.
struct Blocks {
    explicit Blocks(std::uint32_t frames) : input(2 * std::size_t{frames}, 0.25f), output(2 * std::size_t{frames}) {
        context.sample_rate = kSampleRate;
        context.frames = frames;
        context.playing = true;
    }

    // The time of `kBlocksPerTurn` blocks through `instance`.
    Clock::duration run(plugin_api::PluginInstance& instance) {
        const auto started = Clock::now();
        for (int i = 0; i < kBlocksPerTurn; ++i) {
            auto block = plugin_api::PluginProcessBlock::create(
                context, *daw::audio_api::InputAudioBuffer::create(input, context.frames, 2),
                *daw::audio_api::OutputAudioBuffer::create(output, context.frames, 2), {}, midi_out);
            if (!block || !instance.process_audio(*block)) fail("process_audio failed");
            benchmark::DoNotOptimize(output.data());
            context.sample_position += context.frames;
        }
        return Clock::now() - started;
    }

    std::vector<float> input, output;
    daw::audio_api::FixedMidiEventBuffer midi_out;
    transport::ProcessContext context;
};

void ProcessAudio(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const vst3::Vst3Host host;
    auto made = bridge_of(host, 0);
    auto built = host.instantiate_impl(ara_effect());
    if (!built) fail(built.error().display());
    std::unique_ptr<vst3::Vst3PluginInstance> plain = std::move(*built);
    if (!made.instance->activate(kSampleRate, kMaxFrames) || !plain->activate(kSampleRate, kMaxFrames)) {
        fail("activation failed");
    }
    Blocks bridge_blocks(frames);
    Blocks plain_blocks(frames);
    std::vector<Clock::duration> bridge_turns;
    std::vector<Clock::duration> plain_turns;
    std::size_t allocations = 0; // while the blocks run, not between the library's iterations
    for (auto _ : state) {
        const std::size_t allocations_before = bench::heap_allocations();
        const auto plained = plain_blocks.run(*plain);
        const auto bridged = bridge_blocks.run(*made.instance);
        allocations += bench::heap_allocations() - allocations_before;
        plain_turns.push_back(plained);
        bridge_turns.push_back(bridged);
        state.SetIterationTime(std::chrono::duration<double>(bridged).count());
    }
    const auto median_block_ns = [](std::vector<Clock::duration>& turns) {
        std::nth_element(turns.begin(), turns.begin() + std::ptrdiff_t(turns.size() / 2), turns.end());
        return std::chrono::duration<double, std::nano>(turns[turns.size() / 2]).count() / kBlocksPerTurn;
    };
    const double bridge_ns = median_block_ns(bridge_turns);
    const double plain_ns = median_block_ns(plain_turns);
    state.counters["bridge_ns"] = bridge_ns;
    state.counters["plain_ns"] = plain_ns;
    state.counters["ratio"] = bridge_ns / plain_ns;
    state.counters["allocations"] = double(allocations);
    static_cast<void>(made.instance->deactivate());
    static_cast<void>(plain->deactivate());
    destroy_and_wait(made);
}

std::chrono::microseconds process_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

// The process's CPU time while this thread sleeps `kIdleTime`, in percent of
// one core for each of `threads`.
double idle_percent_per_thread(std::size_t threads, Clock::duration& elapsed) {
    const auto cpu_before = process_cpu();
    const auto started = Clock::now();
    std::this_thread::sleep_for(kIdleTime);
    elapsed = Clock::now() - started;
    const auto cpu = process_cpu() - cpu_before;
    return 100.0 * std::chrono::duration<double>(cpu).count() / std::chrono::duration<double>(elapsed).count() /
           double(threads);
}

// What waking every 5 ms costs on this machine by itself: as many threads
// doing nothing but a timed wait on a condition variable.
double timed_wait_floor_percent() {
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < kIdleBridges; ++i) {
        waiters.emplace_back([&stop] {
            std::mutex mutex;
            std::condition_variable never;
            std::unique_lock lock(mutex);
            while (!stop.load()) never.wait_for(lock, std::chrono::milliseconds(5));
        });
    }
    Clock::duration elapsed{};
    const double percent = idle_percent_per_thread(kIdleBridges, elapsed);
    stop = true;
    for (auto& waiter : waiters) waiter.join();
    return percent;
}

void IdleCoordinators(benchmark::State& state) {
    const vst3::Vst3Host host;
    std::vector<vst3::AraVst3BridgeInstantiation> bridges;
    for (std::size_t i = 0; i < kIdleBridges; ++i) bridges.push_back(bridge_of(host, i));
    for (auto _ : state) {
        Clock::duration elapsed{};
        const double percent = idle_percent_per_thread(kIdleBridges, elapsed);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        state.counters["cpu_percent_per_bridge"] = percent;
        state.counters["target_ratio"] = percent / kIdleTargetPercent;
    }
    for (auto& bridge : bridges) destroy_and_wait(bridge);
    state.counters["timed_wait_floor_percent"] = timed_wait_floor_percent();
}

BENCHMARK(ProcessAudio)
    ->ArgName("frames")
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(IdleCoordinators)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
