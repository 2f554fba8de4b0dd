// Audio-thread cost of master commands, in microseconds of the block that
// applies them: draining a full ring of 64 commands (56 plain controls, or 56
// topology changes that each install a plan over 200 sources, and the 8
// transport commands the ring keeps room for), and the worst
// topology change, the first plan with latency over 200 sources, with the
// delay lines prepared on the sender against building them on the audio
// thread. The control-thread preparation of that change is reported too, and
// 56 track registrations (two new entries, a chain and a bus buffer each)
// taken from the prepared reserve against building them on the audio thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daw/engine/drain_realtime_commands.hpp"
#include "daw/engine/held_automation.hpp"
#include "daw/engine/metronome.hpp"
#include "daw/engine/track_input_source_id.hpp"

namespace daw::engine {
namespace {

using MC = MasterCommand;
using Clock = std::chrono::steady_clock;

class SilentSource final : public audio_api::AudioSource {
public:
    explicit SilentSource(std::uint32_t latency = 0) : latency_(latency) {}
    void render(std::uint64_t, std::uint32_t, std::span<float>) noexcept override {}
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "silent"; }
    [[nodiscard]] std::uint32_t latency_samples() const noexcept override { return latency_; }

private:
    std::uint32_t latency_;
};

constexpr std::uint64_t kFirstSource = 10'000;

mixer::Mixer session(std::size_t sources) {
    mixer::Mixer mixer = mixer::Mixer::with_track_input_source_id_resolver(track_input_source_id);
    (void)mixer.add_source(core::AudioSourceId{0}, std::make_unique<Metronome>(48'000));
    for (std::size_t i = 0; i < sources; ++i) {
        const core::AudioSourceId id{kFirstSource + i};
        (void)mixer.add_source(id, std::make_unique<SilentSource>());
        mixer.register_source_track(id, "track-" + std::to_string(i));
    }
    (void)mixer.install_render_plan(mixer.render_plan_compiler_snapshot().compile());
    mixer.ensure_realtime_headroom();
    return mixer;
}

struct Engine {
    AudioSourceReclaimBacklog reclaim;
    SharedAudioClock clock;
    EngineRateCell rate{48'000};
    mixer::Mixer mixer;
    MasterCommandQueue queue;
    std::vector<core::AudioSourceId> nodes;
    std::uint64_t epoch = 0;
    bool reset = false;
    HeldAutomation held{queue};

    explicit Engine(std::size_t sources) : mixer(session(sources)), queue(mixer.render_plan_compiler_snapshot(), rate) {}

    // Fills the ring's transport slots.
    void send_transport_commands() {
        for (std::uint64_t i = 0; i < MasterCommandQueue::kTransportReserve; ++i) {
            (void)queue.send_transport(MC::TransportSeek{i});
        }
    }

    // Returns the drain's duration.
    double drain_seconds() {
        RealtimeCommandContext context{mixer, clock, nodes, reclaim, epoch, reset, held};
        const auto start = Clock::now();
        const std::size_t applied = drain_realtime_commands(queue, 64, context);
        const auto stop = Clock::now();
        benchmark::DoNotOptimize(applied);
        (void)reclaim.take_graveyard_items();
        (void)queue.release_spent_entries();
        return std::chrono::duration<double>(stop - start).count();
    }
};

void BM_Drain64ControlCommands(benchmark::State& state) {
    Engine engine(200);
    for (auto _ : state) {
        for (int i = 0; i < 56; ++i) {
            (void)engine.queue.send(MC::SetTrackGainDbAt{-0.1f * static_cast<float>(i), 0,
                                                         core::AudioSourceId{kFirstSource + static_cast<std::uint64_t>(i)}});
        }
        engine.send_transport_commands();
        state.SetIterationTime(engine.drain_seconds());
    }
}
BENCHMARK(BM_Drain64ControlCommands)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Drain64TopologyCommands(benchmark::State& state) {
    Engine engine(200);
    for (auto _ : state) {
        for (int i = 0; i < 56; ++i) {
            (void)engine.queue.send(
                MC::AddSource{core::AudioSourceId{kFirstSource + static_cast<std::uint64_t>(i)}, std::make_unique<SilentSource>()});
        }
        engine.send_transport_commands();
        state.SetIterationTime(engine.drain_seconds());
    }
}
BENCHMARK(BM_Drain64TopologyCommands)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Each round registers 56 new sources on 56 new tracks of a 200-track session.
void BM_Drain56TrackRegistrationsFromTheReserve(benchmark::State& state) {
    Engine engine(200);
    std::uint64_t next = kFirstSource + 1000;
    for (auto _ : state) {
        for (int i = 0; i < 56; ++i, ++next) {
            (void)engine.queue.send(MC::RegisterSourceTrack{core::AudioSourceId{next}, "new-track-" + std::to_string(next)});
        }
        state.SetIterationTime(engine.drain_seconds());
    }
}
BENCHMARK(BM_Drain56TrackRegistrationsFromTheReserve)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same registrations built where they are applied (no reserve installed).
void BM_Drain56TrackRegistrationsBuiltInPlace(benchmark::State& state) {
    mixer::Mixer mixer = session(200);
    std::uint64_t next = kFirstSource + 1000;
    for (auto _ : state) {
        std::vector<std::string> names;
        for (int i = 0; i < 56; ++i) names.push_back("new-track-" + std::to_string(next + static_cast<std::uint64_t>(i)));
        const auto start = Clock::now();
        for (std::string& name : names) mixer.register_source_track(core::AudioSourceId{next++}, std::move(name));
        const auto stop = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}
BENCHMARK(BM_Drain56TrackRegistrationsBuiltInPlace)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The first latent plan: one of 200 sources is replaced by a latent one.
void BM_FirstLatentPlanWithPreparedLines(benchmark::State& state) {
    for (auto _ : state) {
        Engine engine(static_cast<std::size_t>(state.range(0)));
        (void)engine.queue.send(MC::AddSource{core::AudioSourceId{kFirstSource}, std::make_unique<SilentSource>(64)});
        state.SetIterationTime(engine.drain_seconds());
        if (!engine.mixer.has_delay_line(core::AudioSourceId{kFirstSource + 1})) state.SkipWithError("no delay lines");
    }
}
BENCHMARK(BM_FirstLatentPlanWithPreparedLines)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same change when the audio thread builds the lines itself (no reserve).
void BM_FirstLatentPlanBuildingLinesOnTheAudioThread(benchmark::State& state) {
    for (auto _ : state) {
        mixer::Mixer mixer = session(static_cast<std::size_t>(state.range(0)));
        QueuedMasterCommand queued = QueuedMasterCommand::prepare(
            MC::AddSource{core::AudioSourceId{kFirstSource}, std::make_unique<SilentSource>(64)},
            mixer.render_plan_compiler_snapshot(), 48'000);
        auto& add = std::get<MC::AddSource>(queued.command.value);
        const auto start = Clock::now();
        std::unique_ptr<audio_api::AudioSource> replaced = mixer.add_source(add.id, std::move(add.source));
        mixer::CompiledMixerGraph previous = mixer.install_render_plan(std::move(*queued.graph));
        const auto stop = Clock::now();
        benchmark::DoNotOptimize(previous);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}
BENCHMARK(BM_FirstLatentPlanBuildingLinesOnTheAudioThread)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Control thread: prepare and compile the change, and build its 201 lines.
void BM_FirstLatentPlanPreparationOnTheSender(benchmark::State& state) {
    for (auto _ : state) {
        Engine engine(static_cast<std::size_t>(state.range(0)));
        const auto start = Clock::now();
        (void)engine.queue.send(MC::AddSource{core::AudioSourceId{kFirstSource}, std::make_unique<SilentSource>(64)});
        const auto stop = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}
BENCHMARK(BM_FirstLatentPlanPreparationOnTheSender)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace daw::engine

BENCHMARK_MAIN();
