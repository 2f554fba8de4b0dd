/*
 * Pairs audio sources with their instance ids and takes sources out of the runtime registries. The
 * lookup has to come before the removal, which erases the parameter entry an id may be read from.
 */
#include "korvanel/plugin_runtime/instance_ids_for_sources.hpp"

#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"

namespace korvanel::plugin_runtime {

std::vector<SourceInstanceId> instance_ids_for_sources(std::span<const AudioSourceId> sources,
                                                       const plugin_window::PluginWindowRegistry& windows,
                                                       const PluginParamRegistry& params,
                                                       const std::optional<RemovedInstance>& removed) {
    std::vector<SourceInstanceId> found;
    found.reserve(sources.size());
    for (const AudioSourceId source : sources) {
        std::optional<std::string> instance_id;
        // The first place that knows the source wins: its window, then its parameter entry, then
        // the instance just removed.
        if (const auto window = windows.get(source)) {
            instance_id = window->instance_id;
        } else if (const auto entry = params.find(source)) {
            instance_id = entry->instance_id;
        } else if (removed && removed->first == source) {
            instance_id = removed->second;
        }
        // A source known nowhere still gets an element, without an id, so results match the input
        // one to one and in order.
        found.emplace_back(source, std::move(instance_id));
    }
    return found;
}

void deregister_plugin_sources(std::span<const SourceInstanceId> sources, PluginParamRegistry& params,
                               daw::engine::PanicMonitorRegistry& panic_monitor, PluginLatencyRegistry& latencies) {
    for (const auto& [source, instance_id] : sources) {
        const std::optional<std::string> deregistered = params.deregister(source);
        // The id from the parameter entry is the fallback; with neither id the panic monitor is
        // left alone.
        if (const auto& known = instance_id ? instance_id : deregistered) panic_monitor.unregister(*known);
        latencies.unregister_source(source);
    }
}

} // namespace korvanel::plugin_runtime
