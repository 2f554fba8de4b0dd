#pragma once
// The state of one plug-in instance captured or restored in one step: the
// processing component's bytes and, when the instance has a separate edit
// controller, the controller's bytes. Plain value.

#include <cstdint>
#include <optional>
#include <vector>

namespace daw::plugin_api {

struct PluginStateBundle {
    std::vector<std::uint8_t> component_state;
    std::optional<std::vector<std::uint8_t>> controller_state;
    friend bool operator==(const PluginStateBundle&, const PluginStateBundle&) = default;
};

} // namespace daw::plugin_api
