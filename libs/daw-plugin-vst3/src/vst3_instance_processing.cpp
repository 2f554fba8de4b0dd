// Placeholder processing entry points of the instance until the processing
// code lands: nothing is rendered, nothing is queued, no editor is offered.
#include "daw/plugin_vst3/vst3_instance.hpp"

namespace daw::plugin_vst3 {

std::expected<void, plugin_api::PluginProcessError> Vst3PluginInstance::process_audio(plugin_api::PluginProcessBlock&) {
    return std::unexpected(plugin_api::PluginProcessError{plugin_api::PluginProcessError::kNotActive});
}

std::expected<void, plugin_api::PluginProcessError> Vst3PluginInstance::flush_pending_state_changes() {
    return std::unexpected(plugin_api::PluginProcessError{plugin_api::PluginProcessError::kNotActive});
}

bool Vst3PluginInstance::set_parameter_normalized_at(std::uint32_t, std::uint32_t, float) noexcept { return false; }

std::unique_ptr<plugin_api::PluginViewFactory> Vst3PluginInstance::detach_view_factory() { return nullptr; }

} // namespace daw::plugin_vst3
