/*
 * Accepts a plug-in id only if it contains a '|' and parses into a path and a class id that are
 * both non-empty.
 */
#include "korvanel/plugin_runtime/plugin_id_text.hpp"

namespace korvanel::plugin_runtime {

std::expected<void, std::string> check_plugin_id(std::string_view text) {
    const auto identifier = parse_plugin_id_to_identifier(text);
    if (text.find('|') != std::string_view::npos && !identifier.path.empty() && !identifier.class_id.empty()) return {};
    return std::unexpected("plugin id must be \"{bundle path}|{class id}\": " + std::string(text));
}

} // namespace korvanel::plugin_runtime
