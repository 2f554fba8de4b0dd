/*
 * Answers two questions about a plug-in instance, which parameters it has and what their values
 * are now, from the parameter registry alone. Both lookups hash the instance id text into a source
 * id first, and an id without an entry gives an empty list, not an error.
 */
#include "korvanel/plugin_commands/plugin_param_commands.hpp"

#include "daw/core/stable_hash.hpp"

namespace korvanel::ui::plugin_commands {

namespace {

std::shared_ptr<plugin_runtime::PluginParamEntry> param_entry(const plugin_runtime::PluginParamRegistry& registry,
                                                              const std::string& instance_id) {
    return registry.find(daw::core::AudioSourceId{daw::core::stable_hash_u64(instance_id)});
}

} // namespace

std::vector<daw::plugin_api::PluginParamMeta> plugin_instance_list_params(
    const plugin_runtime::PluginParamRegistry& registry, const std::string& instance_id) {
    const auto entry = param_entry(registry, instance_id);
    return entry ? entry->params : std::vector<daw::plugin_api::PluginParamMeta>{};
}

std::vector<engine_event::PluginParamChangeItem> plugin_instance_get_param_values(
    const plugin_runtime::PluginParamRegistry& registry, const std::string& instance_id) {
    std::vector<engine_event::PluginParamChangeItem> values;
    const auto entry = param_entry(registry, instance_id);
    if (!entry) return values;
    values.reserve(entry->params.size());
    // The store is read by position and not by parameter id, so index i has to mean the same
    // parameter in params and in the store.
    for (std::size_t i = 0; i < entry->params.size(); ++i) {
        values.push_back({entry->params[i].id, entry->store->get_or_zero(i)});
    }
    return values;
}

} // namespace korvanel::ui::plugin_commands
