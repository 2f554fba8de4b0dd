// One delay-table synchronisation over 128 instruments with 8 chain members
// each (4 MIDI processors, 4 effects), all registered with a latency: chains
// read from the instance map, the table aggregated and handed to a worker
// sink that drops it.

#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace korvanel::plugin_runtime;

class DroppingWorker final : public DelayCompensationCommandSink {
public:
    std::expected<void, std::string> install_delay_compensation(daw::scheduler::SourceDelayMap table) override {
        entries += table.delays.size();
        return {};
    }
    std::size_t entries = 0;
};

void BM_SyncDelayCompensation(benchmark::State& state) {
    PluginInstanceMap map;
    PluginLatencyRegistry registry;
    const auto identifier = PluginIdentifier::vst3("/p/P.vst3", "C");
    std::uint64_t next = 4096;
    for (int i = 0; i < 128; ++i) {
        const AudioSourceId instrument{next++};
        (*map.entries())[instrument] = {PluginInstanceKind::Instrument{"track-" + std::to_string(i), identifier}};
        registry.register_source(instrument, 64);
        for (int m = 0; m < 8; ++m) {
            const AudioSourceId member{next++};
            if (m < 4) {
                (*map.entries())[member] = {PluginInstanceKind::MidiProcessor{identifier, instrument}};
                (*map.midi_processor_chains())[instrument].push_back(member);
            } else {
                (*map.entries())[member] = {PluginInstanceKind::InsertEffect{identifier, instrument}};
                (*map.effect_chains())[instrument].push_back(member);
            }
            registry.register_source(member, static_cast<std::uint32_t>(m * 16));
        }
    }
    DroppingWorker worker;
    for (auto _ : state) sync_delay_compensation(worker, map, registry);
    benchmark::DoNotOptimize(worker.entries);
}

BENCHMARK(BM_SyncDelayCompensation)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
