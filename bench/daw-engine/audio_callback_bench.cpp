// The device callback of a running AudioEngine, driven through the fake back
// end's pump at 48 kHz. Each benchmark reports the median, p99 and maximum of
// its timed call and "of_block_period", the p99 as a share of the block's
// period (or of the interval it must fit in):
// - engine overhead: only the metronome, 56 SetTrackGainDbAt (on the
//   metronome) and 8 transport commands (a full ring) drained per block, the
//   master on 2 or 32 channels;
// - the callback against Mixer::render_realtime_transport alone on the same
//   session of constant sources ("ratio_p99" is callback p99 / mixer p99);
// - send_transport while another thread sends topology changes to a
//   500-track session (each recompiles the plan);
// - MeterRegistry::snapshot_all over 512 cells, against its 33 ms interval.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/audio_engine.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/engine/metronome.hpp"
#include "daw/engine/source_ids.hpp"

namespace daw::engine {
namespace {

using Clock = std::chrono::steady_clock;
using MC = MasterCommand;
constexpr std::uint32_t kRate = 48'000;
constexpr std::uint64_t kFirstSource = 10'000;

class ConstantSource final : public audio_api::AudioSource {
public:
    void render(std::uint64_t, std::uint32_t, std::span<float> out) noexcept override {
        for (float& s : out) s += 0.001f;
    }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "constant"; }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Median, p99 and maximum of the timed calls, and p99 against `budget` seconds.
void report(benchmark::State& state, std::vector<double>& samples, double budget, const char* prefix = "") {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
    const std::string p(prefix);
    state.counters[p + "median_us"] = at(0.5) * 1e6;
    state.counters[p + "p99_us"] = at(0.99) * 1e6;
    state.counters[p + "max_us"] = samples.back() * 1e6;
    state.counters[p + "of_block_period"] = at(0.99) / budget;
}

double block_period(std::uint32_t frames) { return double(frames) / double(kRate); }

// An engine on a fake device with `channels` channels and the master on the first two.
struct PumpedEngine {
    std::shared_ptr<audio_device::FakeAudioBackend> backend = std::make_shared<audio_device::FakeAudioBackend>();
    audio_device::AudioDeviceId device;
    std::unique_ptr<AudioEngine> engine;
    std::vector<float> buffer;

    PumpedEngine(std::uint16_t channels, audio_device::FakeOutputDriver driver = audio_device::FakeOutputDriver::Test) {
        audio_device::FakeDevice d =
            audio_device::fake_output_device("Bench", channels, {{channels, kRate, kRate, std::nullopt}}, true);
        device = d.info.id;
        backend->add_device(std::move(d));
        backend->set_output_driver(driver);
        const core::OutputPortId port{"main"};
        mixer::LogicalOutputRouting routing{{mixer::LogicalOutputSource::master(), port}};
        auto ports = audio_api::OutputPortTable::from_bindings({audio_api::OutputPortBinding{
            port, "Main", audio_api::AudioPortLayout{}, audio_api::PhysicalOutputEndpoint::stereo_pair(0, 1)}});
        auto started = AudioEngine::start_with_backend_and_device_selection(
            backend, device, device, {kRate, 256, channels}, {kRate, 256, channels}, std::move(routing), std::move(ports));
        if (started) engine = std::move(*started);
        buffer.assign(std::size_t(audio_device::FakeAudioBackend::kMaxPumpFrames) * channels, 0.0f);
    }
    bool ok() const { return engine != nullptr; }
    Clock::duration pump(std::uint32_t frames) {
        const auto start = Clock::now();
        backend->pump(device, frames, buffer);
        return Clock::now() - start;
    }
    void add_sources(std::size_t count, bool with_tracks) {
        for (std::size_t i = 0; i < count; ++i) {
            const core::AudioSourceId id{kFirstSource + i};
            (void)engine->send(MC::AddSource{id, std::make_unique<ConstantSource>()});
            if (with_tracks) (void)engine->send(MC::RegisterSourceTrack{id, "track-" + std::to_string(i)});
            if (i % 16 == 15) { // keeps the ring and the graveyard from filling
                pump(256);
                (void)engine->take_graveyard_items();
            }
        }
        for (int i = 0; i < 4; ++i) pump(256);
        (void)engine->take_graveyard_items();
    }
};

void BM_EngineOverheadMetronomeAndAFullRing(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    PumpedEngine rig(static_cast<std::uint16_t>(state.range(1)));
    if (!rig.ok()) return state.SkipWithError("the engine did not start");
    (void)rig.engine->send(MC::ConfigureMetronome{true, 4, 120.0f, true, nullptr});
    (void)rig.engine->send_transport(MC::TransportPlay{0});
    std::vector<double> samples;
    std::uint64_t epoch = 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < 56; ++i) {
            (void)rig.engine->send(MC::SetTrackGainDbAt{-0.01f * float(i), i, kMetronomeSourceId});
        }
        for (int i = 0; i < 8; ++i) (void)rig.engine->send_transport(MC::AdvanceMidiEpoch{++epoch});
        const auto took = rig.pump(frames);
        state.SetIterationTime(seconds(took));
        samples.push_back(seconds(took));
        (void)rig.engine->take_graveyard_items();
    }
    report(state, samples, block_period(frames));
}
BENCHMARK(BM_EngineOverheadMetronomeAndAFullRing)
    ->ArgsProduct({{64, 256, 1024}, {2, 32}})
    ->ArgNames({"frames", "channels"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A mixer of `count` constant sources, as the engine's first plan would hold it.
mixer::Mixer mixer_alone(std::size_t count) {
    mixer::Mixer mixer = mixer::Mixer::with_track_input_source_id_resolver(track_input_source_id);
    (void)mixer.add_source(kMetronomeSourceId, std::make_unique<Metronome>(kRate));
    for (std::size_t i = 0; i < count; ++i) {
        (void)mixer.add_source(core::AudioSourceId{kFirstSource + i}, std::make_unique<ConstantSource>());
    }
    (void)mixer.install_render_plan(mixer.render_plan_compiler_snapshot().compile());
    return mixer;
}

void BM_CallbackAgainstTheMixerAlone(benchmark::State& state) {
    const auto sources = static_cast<std::size_t>(state.range(0));
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    PumpedEngine rig(2);
    if (!rig.ok()) return state.SkipWithError("the engine did not start");
    (void)rig.engine->send_transport(MC::TransportPlay{0});
    rig.add_sources(sources, false);
    mixer::Mixer mixer = mixer_alone(sources);
    std::vector<float> mix(2 * std::size_t(frames), 0.0f);
    std::vector<double> callback, alone;
    std::uint64_t position = 0;
    for (auto _ : state) {
        const auto took = rig.pump(frames);
        const auto start = Clock::now();
        std::fill(mix.begin(), mix.end(), 0.0f);
        mixer.render_realtime_transport(position, kRate, mix, mixer::TransportPhase::Playing);
        const auto mixer_took = Clock::now() - start;
        position += frames;
        state.SetIterationTime(seconds(took));
        callback.push_back(seconds(took));
        alone.push_back(seconds(mixer_took));
    }
    report(state, alone, block_period(frames), "mixer_");
    report(state, callback, block_period(frames));
    state.counters["ratio_p99"] = state.counters["p99_us"] / state.counters["mixer_p99_us"];
}
BENCHMARK(BM_CallbackAgainstTheMixerAlone)
    ->ArgsProduct({{16, 128, 512}, {64, 256, 1024}})
    ->ArgNames({"sources", "frames"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The device paces itself at 256 frames; a second thread keeps recompiling
// the 500-track plan while this one sends transport commands.
void BM_TransportBesideTopologyChanges(benchmark::State& state) {
    PumpedEngine rig(2, audio_device::FakeOutputDriver::Thread);
    if (!rig.ok()) return state.SkipWithError("the engine did not start");
    // Each change retires the plan it replaces; a graveyard left full would
    // stop the audio thread from applying commands, so it is emptied as we go.
    const auto send_until_queued = [&rig](auto make) {
        while (!rig.engine->send(make())) {
            (void)rig.engine->take_graveyard_items();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        (void)rig.engine->take_graveyard_items();
    };
    for (std::size_t i = 0; i < 500; ++i) {
        const core::AudioSourceId id{kFirstSource + i};
        send_until_queued([id] { return MC::AddSource{id, std::make_unique<ConstantSource>()}; });
        send_until_queued([id, i] { return MC::RegisterSourceTrack{id, "track-" + std::to_string(i)}; });
    }
    std::atomic<bool> done{false};
    std::thread topology([&] {
        for (std::uint64_t n = 0; !done.load(); ++n) {
            (void)rig.engine->send(MC::SetTrackSends{core::AudioSourceId{kFirstSource + n % 500},
                                                     {audio_graph::RenderSend{0.5f, std::uint8_t(n % 16), true}}});
            (void)rig.engine->take_graveyard_items();
        }
    });
    std::vector<double> samples;
    std::uint64_t position = 0;
    std::uint64_t refused = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto sent = rig.engine->send_transport(MC::TransportSeek{position}, position);
        const auto took = Clock::now() - start;
        state.SetIterationTime(seconds(took));
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // about five per block
        if (!sent) { // a full ring: measured only when queued
            ++refused;
            continue;
        }
        ++position;
        samples.push_back(seconds(took));
    }
    done.store(true);
    topology.join();
    report(state, samples, block_period(256));
    state.counters["refused"] = double(refused);
}
BENCHMARK(BM_TransportBesideTopologyChanges)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MeterSnapshotOf512Cells(benchmark::State& state) {
    MeterRegistry registry;
    std::vector<std::shared_ptr<mixer::Meter>> cells;
    for (int i = 0; i < 480; ++i) cells.push_back(registry.get_or_create(MeterKey::track("track-" + std::to_string(i))));
    for (std::uint8_t i = 0; i < 16; ++i) cells.push_back(registry.get_or_create(MeterKey::return_bus(i)));
    for (std::uint8_t i = 0; i < 15; ++i) cells.push_back(registry.get_or_create(MeterKey::folder(i)));
    cells.push_back(registry.get_or_create(MeterKey::master()));
    const std::vector<float> block(512, 0.25f);
    std::vector<double> samples;
    for (auto _ : state) {
        for (const auto& cell : cells) cell->update(block);
        const auto start = Clock::now();
        std::vector<TrackMeterValue> values = registry.snapshot_all();
        const auto took = Clock::now() - start;
        benchmark::DoNotOptimize(values);
        state.SetIterationTime(seconds(took));
        samples.push_back(seconds(took));
    }
    report(state, samples, 0.033);
}
BENCHMARK(BM_MeterSnapshotOf512Cells)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace daw::engine

BENCHMARK_MAIN();
