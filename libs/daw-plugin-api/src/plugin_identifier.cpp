/*
 * Splits argument text at its last bar, so the path itself may contain bars; without one, the
 * class id is empty.
 */
#include "daw/plugin_api/plugin_identifier.hpp"

namespace daw::plugin_api {

PluginIdentifier PluginIdentifier::from_argument_text(std::string_view text) {
    const std::size_t bar = text.rfind('|');
    if (bar == std::string_view::npos) return vst3(std::string(text), {});
    return vst3(std::string(text.substr(0, bar)), std::string(text.substr(bar + 1)));
}

} // namespace daw::plugin_api
