#pragma once
// Where a live instance sits, read from the instance map: its plug-in target
// (an instrument's own id, or the owner of the chain with the slot kind and
// index), and the check that a live instance is still the plug-in a caller
// expects. Take `entries` and then one chain table, releasing both before they
// return; no operation lock needed. Errors are texts naming the instance id.

#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

#include "daw/plugin_host/plugin_control_protocol.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace korvanel::plugin_runtime {

// "plugin not registered: {}", "effect not present in chain for instance {}",
// "MIDI processor not present in chain for instance {}"; a slot beyond the
// 8-bit index fails with "effect slot index exceeds u8".
[[nodiscard]] std::expected<daw::plugin_host::PluginControlTarget, std::string> resolve_plugin_target(
    const PluginInstanceMap& map, AudioSourceId source, std::string_view instance_id);

// "plugin not registered: {}", or, when the entry's identifier differs byte
// for byte, "plugin runtime definition changed before state capture: {}".
[[nodiscard]] std::expected<void, std::string> validate_plugin_runtime_identifier(const PluginInstanceMap& map,
                                                                                  AudioSourceId source,
                                                                                  std::string_view instance_id,
                                                                                  const PluginIdentifier& expected);

} // namespace korvanel::plugin_runtime
