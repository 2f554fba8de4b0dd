// Two figures of the engine worker.
// 1. Latency from `Engine::send` of a Play to the audio thread applying it, on
//    the fake back end paced at 256 frames / 48 kHz, the worker running its
//    16 ms cycle. Target: p99 at most one cycle plus two block periods
//    (16 ms + 10.7 ms, about 27 ms); reported as p50_ms and p99_ms.
// 2. One drain of 1000 MidiInput commands (control changes from a control
//    port) against 500 parameter mappings. Target: 10% of the 16 ms cycle
//    (1.6 ms); reported per drain with "of_budget" (below 1 meets it).

#include "support/dispatch_rig.hpp"
#include "support/fake_playback_session.hpp"

#include "korvanel/engine_worker/engine.hpp"

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace korvanel::engine_worker;
using korvanel::engine_worker::testing::DispatchRig;
using korvanel::engine_worker::testing::FakePlaybackSession;
using korvanel::engine_worker::testing::RecordingEventSink;
using korvanel::engine_worker::testing::SessionLog;
using Clock = std::chrono::steady_clock;
namespace tc = transport_command;

// The playback session's fake on the worker, an engine paced by its own thread.
struct PacedWorker {
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend;
    korvanel::audio_engine::AudioEngineState audio;
    Engine engine;
    std::shared_ptr<daw::engine::SharedAudioClock> clock;

    PacedWorker() {
        backend = korvanel::audio_engine::testing::fake_backend_with_output(48'000, 256);
        backend->set_output_driver(daw::audio_device::FakeOutputDriver::Thread);
        audio.store_engine(korvanel::audio_engine::testing::start_fake_engine(backend));
        clock = audio.with_engine([](daw::engine::AudioEngine* e) { return e->clock(); });
        EngineStartArgs args;
        args.events = std::make_shared<RecordingEventSink>();
        args.audio_engine = audio;
        args.session_factory = [log = std::make_shared<SessionLog>()](auto) {
            return std::make_unique<FakePlaybackSession>(log);
        };
        args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
        engine.start(std::move(args));
    }
    ~PacedWorker() { engine.shutdown(); }

    void wait_for(daw::engine::ClockState state) const {
        while (clock->state() != state) std::this_thread::yield();
    }
};

void BM_SendPlayToAudioThread(benchmark::State& state) {
    PacedWorker worker;
    std::vector<double> latencies_ms;
    for (auto _ : state) {
        const auto sent = Clock::now();
        (void)worker.engine.send(Command::Transport{tc::Play{}});
        worker.wait_for(daw::engine::ClockState::Playing);
        const std::chrono::duration<double> elapsed = Clock::now() - sent;
        state.SetIterationTime(elapsed.count());
        latencies_ms.push_back(elapsed.count() * 1e3);
        (void)worker.engine.send(Command::Transport{tc::Stop{}});
        worker.wait_for(daw::engine::ClockState::Stopped);
        // A different phase of the worker cycle next time.
        std::this_thread::sleep_for(std::chrono::microseconds(1'700 * (latencies_ms.size() % 9)));
    }
    std::ranges::sort(latencies_ms);
    const auto at = [&](double q) { return latencies_ms[std::size_t(q * double(latencies_ms.size() - 1))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["target_ms"] = 16.0 + 2.0 * 256.0 / 48.0;
}
BENCHMARK(BM_SendPlayToAudioThread)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_DrainThousandControlChanges(benchmark::State& state) {
    DispatchRig rig;
    rig.run(Command::SetMidiPortRoles{{"ctl"}, {}});
    std::vector<MidiMappingEntry> mappings;
    for (int i = 0; i < 500; ++i) {
        const auto channel = static_cast<std::uint8_t>(1 + i / 100);
        const auto cc = static_cast<std::uint8_t>(i % 100);
        const korvanel::project::AutomationTarget target{.track_id = "t" + std::to_string(i), .kind = "gain"};
        mappings.push_back({{"m" + std::to_string(i),
                             korvanel::project::MidiMappingSource{"ctl", channel, korvanel::project::MidiMappingCc{cc}},
                             korvanel::project::MidiMappingParameterTarget{target}, "jump"},
                            "project"});
    }
    rig.run(Command::SetMidiMappings{std::move(mappings)});
    const auto message = [](int i) {
        const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(0xB0 | (i / 100) % 5),
                                                static_cast<std::uint8_t>(i % 100), static_cast<std::uint8_t>(i % 128)};
        return *daw::midi::MidiMessage::parse(bytes);
    };
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i) rig.send(Command::MidiInput{"ctl", message(i)});
        state.ResumeTiming();
        benchmark::DoNotOptimize(rig.drain());
        state.PauseTiming();
        (void)rig.router.take_due_intents([](const auto&) { return std::optional<double>{}; });
        rig.events.clear();
        state.ResumeTiming();
    }
    state.counters["of_budget"] = benchmark::Counter(double(state.iterations()) * 1.6e-3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrainThousandControlChanges)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
