/*
 * Decodes saved plug-in state from base64 text and hands the decoded parts to a live instance,
 * keeping "no state" apart from "failed" in both steps.
 */
#include "korvanel/plugin_runtime/plugin_state_restore.hpp"

#include "daw/core/base64.hpp"

#include <utility>

namespace korvanel::plugin_runtime {

std::expected<std::optional<StateBytes>, std::string> decode_optional_plugin_state(std::optional<std::string_view> text,
                                                                                   std::string_view field) {
    // Missing and empty text both succeed with an empty optional; the error side is kept for text
    // that does not decode.
    if (!text || text->empty()) return std::optional<StateBytes>();
    auto bytes = daw::core::base64_decode(*text);
    if (!bytes) {
        std::string message = "invalid plugin ";
        message += field;
        message += ": ";
        message += bytes.error();
        return std::unexpected(std::move(message));
    }
    return std::optional<StateBytes>(std::move(*bytes));
}

std::expected<void, daw::plugin_api::PluginError> restore_plugin_state_bundle(daw::plugin_api::PluginInstance& instance,
                                                                              std::optional<StateBytes> component,
                                                                              std::optional<StateBytes> controller) {
    // The component part picks the call: the controller part travels with it, present or not. With
    // neither part the instance is left untouched.
    if (component) return instance.set_state_bundle({std::move(*component), std::move(controller)});
    if (controller) return instance.set_controller_state(*controller);
    return {};
}

} // namespace korvanel::plugin_runtime
