/*
 * Brings a project's plug-in slot to a running instance for an offline render. An effect is
 * instantiated and told its input role, then passes through the shared path, which decodes both
 * saved states, restores them and activates the instance. A failure after instantiation destroys
 * the instance, so a caller receives either an activated plug-in or a text naming the step and the
 * slot.
 */
#include "korvanel/mixdown/offline_plugin.hpp"

#include "korvanel/plugin_runtime/plugin_state_restore.hpp"

#include "daw/core/base64.hpp"

#include <optional>
#include <utility>

namespace korvanel::mixdown {

namespace {

using daw::plugin_api::StateBytes;

// Gives every failure one form, "step id: why", for example "instantiate plugin eq: ..." for slot
// "eq".
std::string step_failed(std::string_view step, const project::TrackPlugin& slot, std::string_view why) {
    std::string text(step);
    text += ' ';
    text += slot.id;
    text += ": ";
    text += why;
    return text;
}

// The instance is destroyed before the failure is handed back.
std::unexpected<std::string> abandon(PluginInstancePtr& instance, std::string text) {
    (void)instance->destroy();
    // The reset comes after destroy(), which still needs the object; the caller's pointer is left
    // empty.
    instance.reset();
    return std::unexpected(std::move(text));
}

// Absent or "" is no state.
std::expected<std::optional<StateBytes>, std::string> decode_state(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::optional<StateBytes>();
    auto bytes = daw::core::base64_decode(*text);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::optional<StateBytes>(std::move(*bytes));
}

} // namespace

// Sets the input role before handing the instance on, so that it is in place when the state is
// restored and the plug-in activated.
std::expected<PluginInstancePtr, std::string> instantiate_effect(daw::plugin_api::PluginHost& host,
                                                                 const project::TrackPlugin& slot,
                                                                 std::uint32_t sample_rate,
                                                                 daw::plugin_api::AudioInputRole input_role) {
    auto instance = host.instantiate(slot.identifier);
    if (!instance) return std::unexpected(step_failed("instantiate plugin", slot, instance.error().debug()));
    (*instance)->set_audio_input_role(input_role);
    return activate_and_restore_plugin(std::move(*instance), slot, sample_rate);
}

// Takes ownership of the instance: it comes back only after every step succeeded, and each error
// path goes through abandon(). An instance made elsewhere can enter here without passing through
// instantiate_effect().
std::expected<PluginInstancePtr, std::string> activate_and_restore_plugin(PluginInstancePtr instance,
                                                                          const project::TrackPlugin& slot,
                                                                          std::uint32_t sample_rate) {
    // The state goes first: the latency the activation asks for is then the
    // one of the restored settings.
    auto component = decode_state(slot.state_base64);
    if (!component) return abandon(instance, step_failed("decode plugin state", slot, component.error()));
    auto controller = decode_state(slot.controller_state_base64);
    if (!controller) return abandon(instance, step_failed("decode controller state", slot, controller.error()));
    // Runs even when the slot has no saved state; both arguments are then empty optionals.
    if (auto restored = plugin_runtime::restore_plugin_state_bundle(*instance, std::move(*component),
                                                                    std::move(*controller));
        !restored) {
        return abandon(instance, step_failed("restore plugin state bundle", slot, restored.error().debug()));
    }
    if (auto activated = instance->activate_offline(sample_rate, kOfflineBlockFrames); !activated) {
        return abandon(instance, step_failed("activate plugin", slot, activated.error().debug()));
    }
    return instance;
}

} // namespace korvanel::mixdown
