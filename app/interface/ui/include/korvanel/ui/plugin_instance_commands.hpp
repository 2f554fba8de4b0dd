#pragma once
// The adapters of the live plug-in instances over the registered plug-in
// runtime (see `plugin_state_arguments.hpp` for the keys):
// "plugin_instance_create" {"trackId", "pluginId", "slot", "index"?,
// "stateBase64"?, "instanceId"?, "controllerStateBase64"?} (the instance id),
// "plugin_instance_set_bypass" {"instanceId", "slotIndex"?, "bypassed"},
// "plugin_instance_reorder" {"trackId", "chainKind"?, "instanceIds"},
// "plugin_instance_get_state" {"instanceId"} (the component state as Base64),
// "plugin_instance_list_params" and "plugin_instance_get_param_values"
// {"instanceId"} (lists, empty for an unknown instance), and the three
// asynchronous state commands "plugin_instance_get_controller_state"
// {"instanceId"} (Base64 or null), "plugin_instance_get_state_bundle"
// {"instanceId", "expectedIdentifier"} and "plugin_instance_set_state"
// {"instanceId", "chunkBase64"}. The state commands wait for the plug-in
// control worker on the plug-in operations lane, behind the creations and
// removals sent before them. Slot numbers are 0..255. Errors are the bodies' texts.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void plugin_instance_create(CommandContext& call);
void plugin_instance_set_bypass(CommandContext& call);
void plugin_instance_reorder(CommandContext& call);
void plugin_instance_get_state(CommandContext& call);
void plugin_instance_list_params(CommandContext& call);
void plugin_instance_get_param_values(CommandContext& call);
void plugin_instance_get_controller_state(CommandContext& call);
void plugin_instance_get_state_bundle(CommandContext& call);
void plugin_instance_set_state(CommandContext& call);

} // namespace korvanel::ui::commands
