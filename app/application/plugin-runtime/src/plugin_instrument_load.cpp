/*
 * Takes an instrument plug-in from its identifier to an audio node ready to be added, together
 * with the handles needed to follow its parameters, latency and editor. The order is fixed:
 * instantiate, restore the state, set the input role, activate, collect the handles, and only then
 * give the instance to the node. A failure to instantiate, restore or activate comes back as an
 * audio error.
 */
#include "korvanel/plugin_runtime/plugin_instrument_load.hpp"

#include "korvanel/plugin_runtime/to_audio_error.hpp"

#include "daw/plugin_host/plugin_control_protocol.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"

#include <utility>

namespace korvanel::plugin_runtime {

std::expected<LoadedPluginInstrument, daw::audio_api::AudioError> load_plugin_instrument(
    daw::plugin_api::PluginHost& host, daw::core::AudioSourceId source_id, std::string_view instance_id,
    std::string_view track_id, const daw::plugin_api::PluginIdentifier& identifier,
    std::optional<StateBytes> component_state,
    std::optional<StateBytes> controller_state, std::uint32_t sample_rate, std::uint32_t max_block_size,
    std::string label) {
    auto instance = host.instantiate(identifier);
    if (!instance) return std::unexpected(to_audio_error(instance.error()));
    (*instance)->name_for_crash_report(instance_id);
    // The state goes first: the latency the activation asks for is then the
    // one of the restored settings.
    if (auto restored = restore_plugin_state_bundle(**instance, std::move(component_state), std::move(controller_state));
        !restored) {
        // From here on the instance exists, so a failing step gives it up through
        // destroy_plugin_instance before returning the error.
        daw::plugin_host::destroy_plugin_instance(std::move(*instance));
        return std::unexpected(to_audio_error(restored.error()));
    }
    // The node feeds the track's input to an instrument as its side chain.
    (*instance)->set_audio_input_role(daw::plugin_api::AudioInputRole::SideChain);
    if (auto activated = (*instance)->activate(sample_rate, max_block_size); !activated) {
        daw::plugin_host::destroy_plugin_instance(std::move(*instance));
        return std::unexpected(to_audio_error(activated.error()));
    }

    // Read after the activation, and everything wanted from the instance is gathered before it
    // moves into the node, after which `instance` no longer gives access to it.
    const auto& descriptor = (*instance)->descriptor();
    LoadedPluginInstrument loaded{
        .add = {},
        .params = descriptor.params,
        .param_store = (*instance)->parameter_store(),
        .controller_sync = (*instance)->controller_param_sync(),
        .panic_counter = nullptr,
        // Taken out so that the node keeps no editor.
        .view_factory = (*instance)->detach_view_factory(),
        .gesture_queue = (*instance)->gesture_queue(),
        .latency_samples = descriptor.latency_samples,
        .latency_report = (*instance)->latency_report(),
        .capabilities = descriptor.info.capabilities,
        .class_name = descriptor.info.name,
    };
    auto node = std::make_unique<daw::plugin_host::PluginInstrumentNode>(std::move(*instance), max_block_size,
                                                                         std::move(label));
    // Has to be fetched before the next line moves the node away and leaves the local pointer
    // null.
    loaded.panic_counter = node->panic_count();
    loaded.add = {.id = source_id, .node = std::move(node), .track_ids = {std::string(track_id)}};
    return loaded;
}

} // namespace korvanel::plugin_runtime
