#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"

#include <cstdio>
#include <mutex>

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

} // namespace korvanel::plugin_runtime
