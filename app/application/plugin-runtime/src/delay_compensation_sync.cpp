#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace korvanel::plugin_runtime {

void sync_delay_compensation(DelayCompensationCommandSink& engine, const PluginInstanceMap& map,
                             const PluginLatencyRegistry& registry) {
    static std::mutex one_table_at_a_time;
    const std::scoped_lock lock(one_table_at_a_time);
    const auto chains = map.instrument_chains();
    if (auto sent = engine.install_delay_compensation(aggregate_instrument_delays(chains, registry)); !sent) {
        const std::string line = "[pdc] set_delay_compensation skipped: " + sent.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

bool follow_reported_latencies(PluginLatencyRegistry& registry, const PluginInstanceMap& map,
                               DelayCompensationCommandSink& engine, const EngineCommandSend& send) {
    const auto changes = registry.take_reported_changes();
    if (changes.empty()) return false;
    std::vector<daw::engine::MasterCommand> inserts;
    {
        // Instruments and MIDI processors are compensated by the delay table alone.
        const auto chains = map.effect_chains();
        for (const auto& change : changes) {
            for (const auto& [owner, members] : *chains) {
                const auto at = std::find(members.begin(), members.end(), change.source);
                if (at == members.end() || at - members.begin() > 255) continue;
                inserts.push_back(daw::engine::MasterCommand::SetEffectLatency{
                    change.latency_samples, static_cast<std::uint8_t>(at - members.begin()), owner});
            }
        }
    }
    for (daw::engine::MasterCommand& command : inserts) {
        if (auto sent = send(std::move(command)); !sent) {
            const std::string line = "[pdc] effect latency skipped: " + sent.error() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }
    sync_delay_compensation(engine, map, registry);
    return true;
}

} // namespace korvanel::plugin_runtime
