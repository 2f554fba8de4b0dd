#pragma once
// A copy of the plug-in runtime's records, to show that a refused command
// changed none of them.

#include "instance_command_rig.hpp"

#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvanel::ui::plugin_commands::testing {

// Everything a refused command must leave as it was: the instance map, the
// registries, the window entries, the delay table, the ARA statuses, the meters.
struct RuntimeSnapshot {
    plugin_runtime::PluginInstanceMap::Entries entries;
    plugin_runtime::PluginInstanceMap::Chains midi_chains;
    plugin_runtime::PluginInstanceMap::Chains effect_chains;
    std::set<std::string> params;
    std::set<std::string> panic;
    std::set<std::uint64_t> windows;
    daw::scheduler::SourceDelayMap delays;
    std::vector<ara_bridge::AraBridgeRuntimeStatus> ara;
    std::size_t meters = 0;

    static RuntimeSnapshot of(InstanceCommandRig& rig) {
        RuntimeSnapshot s;
        s.entries = *rig.instance_map.entries();
        s.midi_chains = *rig.instance_map.midi_processor_chains();
        s.effect_chains = *rig.instance_map.effect_chains();
        for (const auto& entry : rig.params.entries()) s.params.insert(entry->instance_id);
        for (const auto& [id, entry] : rig.panic_monitor.entries()) s.panic.insert(id);
        for (const AudioSourceId id : rig.window_registry.ids()) s.windows.insert(id.value);
        const auto chains = rig.instance_map.instrument_chains();
        s.delays = plugin_runtime::aggregate_instrument_delays(chains, rig.latencies);
        s.ara = rig.ara_registry.statuses();
        s.meters = rig.meters.snapshot_all().size();
        return s;
    }
    bool operator==(const RuntimeSnapshot& other) const {
        return entries == other.entries && midi_chains == other.midi_chains && effect_chains == other.effect_chains &&
               params == other.params && panic == other.panic && windows == other.windows &&
               delays.delays == other.delays.delays && ara == other.ara && meters == other.meters;
    }
};

} // namespace korvanel::ui::plugin_commands::testing
