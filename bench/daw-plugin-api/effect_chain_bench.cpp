// An 8-slot insert chain of trivial plug-ins (each copies its input to its
// output) at 64, 256 and 1024 frames: the chain's own cost per block, shown as
// nanoseconds per block and as parts per million of the block's period at 48 kHz.

#include "daw/plugin_api/plugin_effect_chain.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace daw::plugin_api;
using daw::plugin_api::testing::FakePlugin;

constexpr double kSampleRate = 48000.0;

void BM_EightSlotChain(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    PluginEffectChain chain(4096);
    for (int i = 0; i < 8; ++i) chain.append(FakePlugin::make());
    std::vector<float> buffer(std::size_t{frames} * 2, 0.25f);
    ProcessContext context;
    context.sample_rate = static_cast<std::uint32_t>(kSampleRate);
    context.frames = frames;
    context.playing = true;

    for (auto _ : state) {
        chain.process_in_place_with_context(context, {}, buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        context.sample_position += frames;
    }
    state.SetItemsProcessed(state.iterations());
    const double period_ns = frames / kSampleRate * 1e9;
    state.counters["period_ns"] = period_ns;
    // Time per block over the block period, in parts per million of real time.
    state.counters["period_ppm"] = benchmark::Counter(static_cast<double>(state.iterations()) * period_ns * 1e-15,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_EightSlotChain)->Arg(64)->Arg(256)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
