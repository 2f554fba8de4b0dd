#pragma once
// The plug-in id text by which commands name a plug-in class: the bundle
// path, "|" and the class id, split at the last "|" (a bundle path may hold
// bars itself). Pure. Splitting never fails (a missing bundle or a class the
// bundle lacks shows when the identifier is resolved or instantiated);
// `check_plugin_id` refuses a text that is not of the form at all.

#include "daw/plugin_api/plugin_identifier.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace korvanel::plugin_runtime {

// "a|b|c" gives path "a|b" and class id "c"; a text without a bar is all path.
[[nodiscard]] inline daw::plugin_api::PluginIdentifier parse_plugin_id_to_identifier(std::string_view text) {
    return daw::plugin_api::PluginIdentifier::from_argument_text(text);
}

// A bundle path, a bar and a class id, neither empty; or "plugin id must be
// \"{bundle path}|{class id}\": {text}". Whether the class id is one a
// bundle can hold is the host's to say.
[[nodiscard]] std::expected<void, std::string> check_plugin_id(std::string_view text);

} // namespace korvanel::plugin_runtime
