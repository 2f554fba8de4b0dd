#pragma once
// The bus counts of a live component, as a class description carries them:
// event inputs, event outputs, audio inputs and audio outputs, each clamped to
// 0..65535, marked as probed. The probe of a scan creates, initialises, counts
// and terminates one component of a class on the calling thread (never
// activating it); the caller holds the module's operation lock.

#include "daw/plugin_vst3/abi/component.hpp"

#include "daw/plugin_api/plugin_info.hpp"

#include <optional>

namespace daw::plugin_vst3 {

[[nodiscard]] plugin_api::PluginCapabilities query_component_bus_capabilities(abi::IComponent& component, bool ara);

// The class's bus counts, or nothing when its component cannot be created or
// initialised.
[[nodiscard]] std::optional<plugin_api::PluginCapabilities> probe_class_bus_capabilities(
    abi::IPluginFactory& factory, const abi::Uid& class_id, bool ara);

} // namespace daw::plugin_vst3
