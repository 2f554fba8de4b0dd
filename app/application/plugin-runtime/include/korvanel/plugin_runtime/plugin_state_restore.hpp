#pragma once
// Saved plug-in state on its way into an instance: the optional Base64 fields
// of a command decoded strictly, and the component and controller state handed
// to a fresh instance. Control threads; plug-in calls follow the host's own
// thread rules. Decoding fails with "invalid plugin {}: {}" (the field name,
// then the fault); a restore fails with the instance's own `PluginError`.

#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::plugin_runtime {

using daw::plugin_api::StateBytes;

// Absent or "" is no state. `field` names the argument in the error
// ("state_base64", "controller_state_base64").
[[nodiscard]] std::expected<std::optional<StateBytes>, std::string> decode_optional_plugin_state(
    std::optional<std::string_view> text, std::string_view field);

// Component state (with the controller state, if any) as one bundle; only a
// controller state through the controller; neither: nothing is called.
[[nodiscard]] std::expected<void, daw::plugin_api::PluginError> restore_plugin_state_bundle(
    daw::plugin_api::PluginInstance& instance, std::optional<StateBytes> component,
    std::optional<StateBytes> controller);

} // namespace korvanel::plugin_runtime
