// The mixer's render cycle on a realistic session: every source a track with
// its own bus and four sends, tracks three folders deep, four latent returns,
// latent track chains (delay compensation on). Reports time per block, its
// share of the block period at 48 kHz and, over 64 to 1024 sources, the time
// per source (the growth); the same session without its latent inserts shows
// what delay compensation costs, with most tracks silent what silence saves,
// and with every source reading one table what the mixer's own work costs
// once the sources' data stays in cache. Every session first plays past one
// whole delay line, so the lines have wrapped when timing starts. Also: a full automation queue, and
// the cost of installing the first latent plan with and without prepared lines.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "daw/mixer/mixer.hpp"
#include "daw/mixer/track_input_source_id.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"

namespace daw::mixer {
namespace {

constexpr std::uint32_t kRate = 48000;

// A sine table, or silence: a track with nothing to play where it is. Each
// source owns its table (16 KB, read 1 KB a block), as a clip player streams
// its own audio; with `shared` every source reads the one table, so the
// source's data stays in cache and the cycle's cost is the mixer's own.
class TableSource final : public AudioSource {
public:
    using Table = std::array<float, 4096>;

    explicit TableSource(float phase, bool silent = false, const Table* shared = nullptr)
        : silent_(silent), table_(shared ? shared : &own_) {
        if (shared == nullptr) fill(own_, phase);
    }
    static void fill(Table& table, float phase) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f + phase);
        }
    }
    void render(std::uint64_t start, std::uint32_t, std::span<float> out) noexcept override {
        if (silent_) return;
        const Table& table = *table_;
        const std::size_t mask = table.size() - 1;
        for (std::size_t f = 0; f < out.size() / 2; ++f) {
            const float v = table[(start + f) & mask];
            out[2 * f] += v;
            out[2 * f + 1] += v;
        }
    }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "table"; }
    [[nodiscard]] bool transport_gated() const noexcept override { return true; }
    [[nodiscard]] bool is_silent_for_window(std::uint64_t, std::uint64_t) const noexcept override { return silent_; }

private:
    bool silent_;
    const Table* table_;
    Table own_{};
};

// A pass-through insert that reports latency, as a latent plug-in would.
std::unique_ptr<plugin_api::PluginInstance> latent_insert(std::uint32_t frames) {
    plugin_api::testing::FakePluginOptions options;
    options.name = "Latent";
    options.latency_samples = frames;
    return plugin_api::testing::FakePlugin::make(std::move(options));
}

std::string track_name(std::size_t i) { return "track-" + std::to_string(i); }

// One source in `playing_every` plays; the others are silent where the transport is.
Mixer build_session(std::size_t sources, bool latent = true, std::size_t playing_every = 1,
                    const TableSource::Table* shared = nullptr) {
    Mixer mixer = Mixer::with_capacity_and_track_input_source_id_resolver(2 * sources, default_track_input_source_id);
    // Folder 0 holds 1 and 2; 1 holds 3 and 4; 2 holds 5 and 6: tracks sit three deep.
    mixer.set_folder_parent(1, true, 0);
    mixer.set_folder_parent(2, true, 0);
    for (std::uint8_t f = 3; f <= 6; ++f) mixer.set_folder_parent(f, true, f <= 4 ? 1 : 2);
    if (latent) {
        mixer.folder_chain(1).append(latent_insert(32));
        for (std::size_t r = 0; r < 4; ++r) mixer.return_chain(r).append(latent_insert(64 * (r + 1)));
    }
    for (std::size_t i = 0; i < sources; ++i) {
        const AudioSourceId id{5000 + i};
        const std::string track = track_name(i);
        mixer.add_source(id, std::make_unique<TableSource>(static_cast<float>(i), i % playing_every != 0, shared));
        mixer.register_source_track(id, track);
        const AudioSourceId bus = default_track_input_source_id(track);
        if (latent && i % 8 == 0) mixer.source_chain_mut(bus)->append(latent_insert(128));
        std::vector<RenderSend> sends;
        for (std::uint8_t r = 0; r < 4; ++r) sends.push_back(RenderSend{0.25f, r, r % 2 == 0});
        mixer.set_track_sends(id, sends);
        mixer.set_source_folder(id, static_cast<std::uint8_t>(3 + i % 4));
        mixer.set_track_owner_gain_db_at(track, 0, -3.0f);
        mixer.set_track_owner_pan_at(track, 0, static_cast<float>(i % 5) * 0.4f - 0.8f);
        mixer.register_source_meter(id, std::make_shared<Meter>());
    }
    mixer.set_master_meter(std::make_shared<Meter>());
    mixer.prepare_realtime_state();
    return mixer;
}

void report(benchmark::State& state, std::size_t frames, double total_ns, std::int64_t blocks,
            std::size_t sources = 0) {
    const double per_block = total_ns / static_cast<double>(blocks);
    const double period_ns = 1e9 * static_cast<double>(frames) / kRate;
    state.counters["ns_per_block"] = per_block;
    state.counters["period_share_pct"] = 100.0 * per_block / period_ns;
    // The growth: a cycle linear in its sources keeps this flat from 64 to 1024.
    if (sources > 0) state.counters["ns_per_source"] = per_block / static_cast<double>(sources);
}

void render_cycles(benchmark::State& state, bool latent, std::size_t playing_every = 1,
                   const TableSource::Table* shared = nullptr) {
    const auto sources = static_cast<std::size_t>(state.range(0));
    const auto frames = static_cast<std::size_t>(state.range(1));
    Mixer mixer = build_session(sources, latent, playing_every, shared);
    std::vector<float> out(2 * frames);
    std::uint64_t start = 0;
    // Past one whole ring first: a line that has wrapped is what a session
    // plays with after its first two seconds.
    while (start < DelayLine::kMaxDelayFrames + frames) {
        mixer.render_realtime_transport(start, kRate, out, TransportPhase::Playing);
        start += frames;
    }
    double total_ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        mixer.render_realtime_transport(start, kRate, out, TransportPhase::Playing);
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
        start += frames;
    }
    report(state, frames, total_ns, state.iterations(), sources);
}
void BM_RenderCycle(benchmark::State& state) { render_cycles(state, true); }
void BM_RenderCycleWithoutLatency(benchmark::State& state) { render_cycles(state, false); }
// Seven tracks in eight silent: delay compensation still renders them, but
// their delay lines, holding silence, are left alone.
void BM_RenderCycleMostlySilent(benchmark::State& state) { render_cycles(state, true, 8); }
BENCHMARK(BM_RenderCycle)
    ->ArgsProduct({{64, 128, 256, 512, 1024}, {256}})
    ->ArgsProduct({{64, 256}, {64, 1024}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderCycleWithoutLatency)->ArgsProduct({{64, 256, 1024}, {256}})->Unit(benchmark::kMicrosecond);
// The same cycle with every source reading one shared table: what is left
// of the growth is the mixer's own.
void BM_RenderCycleSharedSourceData(benchmark::State& state) {
    static const TableSource::Table table = [] {
        TableSource::Table t{};
        TableSource::fill(t, 0.0f);
        return t;
    }();
    render_cycles(state, true, 1, &table);
}
BENCHMARK(BM_RenderCycleSharedSourceData)->ArgsProduct({{64, 256, 1024}, {256}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderCycleMostlySilent)->ArgsProduct({{256, 1024}, {256}})->Unit(benchmark::kMicrosecond);

// Every block carries a full automation queue spread over all strips.
void BM_RenderCycleFullAutomationQueue(benchmark::State& state) {
    const auto sources = static_cast<std::size_t>(state.range(0));
    const std::size_t frames = 1024;
    Mixer mixer = build_session(sources);
    std::vector<float> out(2 * frames);
    std::uint64_t start = 0;
    double total_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t q = 0; q < kAutomationQueueCapacity; ++q) {
            const std::string track = track_name(q % sources);
            mixer.set_track_gain_db_at(default_track_input_source_id(track), static_cast<std::uint32_t>(1 + q % (frames - 1)),
                                       -static_cast<float>(q % 12));
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        mixer.render_realtime_transport(start, kRate, out, TransportPhase::Playing);
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        start += frames;
    }
    report(state, frames, total_ns, state.iterations());
}
BENCHMARK(BM_RenderCycleFullAutomationQueue)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// The first plan with latency gives every source a delay line between blocks.
void BM_InstallFirstLatentPlan(benchmark::State& state) {
    const auto sources = static_cast<std::size_t>(state.range(0));
    const bool prepared = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto mixer = std::make_unique<Mixer>(
            Mixer::with_capacity_and_track_input_source_id_resolver(sources, default_track_input_source_id));
        for (std::size_t i = 0; i < sources; ++i) {
            mixer->add_source(AudioSourceId{5000 + i}, std::make_unique<TableSource>(0.0f));
        }
        RenderPlanCompiler compiler = mixer->render_plan_compiler_snapshot();
        compiler.append_effect(AudioSourceId{5000}, 64);
        CompiledMixerGraph plan = compiler.compile();
        if (prepared) mixer->swap_delay_line_reserve(DelayLineReserve::with_lines(sources));
        state.ResumeTiming();
        CompiledMixerGraph previous = mixer->install_render_plan(std::move(plan));
        state.PauseTiming();
        benchmark::DoNotOptimize(previous);
        mixer.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InstallFirstLatentPlan)->ArgsProduct({{64, 256}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace daw::mixer

BENCHMARK_MAIN();
