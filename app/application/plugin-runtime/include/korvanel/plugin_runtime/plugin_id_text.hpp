#pragma once
// The plug-in id text by which commands name a plug-in class: the bundle
// path, "|" and the class id, split at the last "|" (a bundle path may hold
// bars itself). Pure; never fails: a missing bundle or a bad class id shows
// when the identifier is resolved or instantiated.

#include "daw/plugin_api/plugin_identifier.hpp"

#include <string_view>

namespace korvanel::plugin_runtime {

// "a|b|c" gives path "a|b" and class id "c"; a text without a bar is all path.
[[nodiscard]] inline daw::plugin_api::PluginIdentifier parse_plugin_id_to_identifier(std::string_view text) {
    return daw::plugin_api::PluginIdentifier::from_argument_text(text);
}

} // namespace korvanel::plugin_runtime
