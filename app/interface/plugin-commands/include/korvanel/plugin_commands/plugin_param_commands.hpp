#pragma once
// "plugin_instance_list_params" and "plugin_instance_get_param_values": the
// parameter list of a live instance and its current normalized values, from
// the parameter registry. An instance without an entry answers an empty
// list, never an error. The registry is locked only for the lookup; values
// are read from the shared store the plug-in side updates meanwhile, so each
// is a snapshot of its own parameter. Any thread but the audio thread.

#include "korvanel/engine_event/plugin_payloads.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"

#include "daw/plugin_api/plugin_info.hpp"

#include <string>
#include <vector>

namespace korvanel::ui::plugin_commands {

// Written one record each: {"paramId", "name", "unit", "defaultNormalized", "stepCount", "canAutomate"}.
[[nodiscard]] std::vector<daw::plugin_api::PluginParamMeta> plugin_instance_list_params(
    const plugin_runtime::PluginParamRegistry& registry, const std::string& instance_id);

// {"paramId", "normalizedValue"} in list order; 0 where the store has no value.
[[nodiscard]] std::vector<engine_event::PluginParamChangeItem> plugin_instance_get_param_values(
    const plugin_runtime::PluginParamRegistry& registry, const std::string& instance_id);

} // namespace korvanel::ui::plugin_commands
