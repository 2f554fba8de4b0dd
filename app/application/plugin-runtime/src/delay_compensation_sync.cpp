/*
 * Turns the latencies held in the registry into the engine's delay table and keeps that table in
 * step with what plug-ins report later. The follow pass lists the reported changes, looks up the
 * insert slot of each changed effect while the effect chains are locked, and sends the slot
 * latencies once that lock is gone. Changes that go through are recorded in the registry, and the
 * whole table is then rebuilt once.
 */
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace korvanel::plugin_runtime {

void sync_delay_compensation(DelayCompensationCommandSink& engine, const PluginInstanceMap& map,
                             const PluginLatencyRegistry& registry) {
    static std::mutex one_table_at_a_time;
    // Held across both the reading and the install, so a table computed from older latencies
    // cannot replace a newer one.
    const std::scoped_lock lock(one_table_at_a_time);
    const auto chains = map.instrument_chains();
    if (auto sent = engine.install_delay_compensation(aggregate_instrument_delays(chains, registry)); !sent) {
        const std::string line = "[pdc] set_delay_compensation skipped: " + sent.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

bool follow_reported_latencies(PluginLatencyRegistry& registry, const PluginInstanceMap& map,
                               DelayCompensationCommandSink& engine, const EngineCommandSend& send) {
    const auto changes = registry.reported_changes();
    if (changes.empty()) return false;
    struct Follow {
        PluginLatencyRegistry::ReportedChange change;
        std::optional<daw::engine::MasterCommand> insert; // none: the delay table alone compensates it
    };
    std::vector<Follow> follows;
    {
        // Instruments and MIDI processors are compensated by the delay table alone.
        const auto chains = map.effect_chains();
        for (const auto& change : changes) {
            Follow follow{change, std::nullopt};
            for (const auto& [owner, members] : *chains) {
                const auto at = std::find(members.begin(), members.end(), change.source);
                // Position 255 still gets a command; from 256 on the slot does not fit 8 bits and
                // the change is treated like one without an insert.
                if (at == members.end() || at - members.begin() > 255) continue;
                follow.insert = daw::engine::MasterCommand::SetEffectLatency{
                    change.latency_samples, static_cast<std::uint8_t>(at - members.begin()), owner};
            }
            follows.push_back(std::move(follow));
        }
    }
    bool accepted = false;
    for (Follow& follow : follows) {
        if (follow.insert) {
            // A refused send leaves the change pending: the next pass sends it again.
            if (auto sent = send(std::move(*follow.insert)); !sent) {
                const std::string line = "[pdc] effect latency skipped: " + sent.error() + "\n";
                std::fputs(line.c_str(), stderr);
                continue;
            }
        }
        // Stores the value read at the start of the pass, so a report that has moved on since
        // still differs and is listed next time.
        registry.accept_reported(follow.change);
        accepted = true;
    }
    // Must follow the accepts, because the table is computed from the accepted latencies.
    if (accepted) sync_delay_compensation(engine, map, registry);
    return accepted;
}

} // namespace korvanel::plugin_runtime
