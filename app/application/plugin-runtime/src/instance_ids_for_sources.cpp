#include "korvanel/plugin_runtime/instance_ids_for_sources.hpp"

namespace korvanel::plugin_runtime {

std::vector<SourceInstanceId> instance_ids_for_sources(std::span<const AudioSourceId> sources,
                                                       const plugin_window::PluginWindowRegistry& windows,
                                                       const PluginParamRegistry& params,
                                                       const std::optional<RemovedInstance>& removed) {
    std::vector<SourceInstanceId> found;
    found.reserve(sources.size());
    for (const AudioSourceId source : sources) {
        std::optional<std::string> instance_id;
        if (const auto window = windows.get(source)) {
            instance_id = window->instance_id;
        } else if (const auto entry = params.find(source)) {
            instance_id = entry->instance_id;
        } else if (removed && removed->first == source) {
            instance_id = removed->second;
        }
        found.emplace_back(source, std::move(instance_id));
    }
    return found;
}

} // namespace korvanel::plugin_runtime
