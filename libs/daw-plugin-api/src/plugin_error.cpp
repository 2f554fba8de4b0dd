/*
 * Turns plug-in errors into text: a bare kind name, a short "kind: message" form and a structured
 * debug form. Both longer forms take the kind's name from the same switch.
 */
#include "daw/plugin_api/plugin_error.hpp"

namespace daw::plugin_api {

std::string_view plugin_error_kind_name(PluginErrorKind kind) noexcept {
    switch (kind) {
    case PluginErrorKind::NotFound: return "NotFound";
    case PluginErrorKind::Unsupported: return "Unsupported";
    case PluginErrorKind::InvalidIdentifier: return "InvalidIdentifier";
    case PluginErrorKind::ScanFailed: return "ScanFailed";
    case PluginErrorKind::FactoryFailed: return "FactoryFailed";
    case PluginErrorKind::ClassIdMismatch: return "ClassIdMismatch";
    case PluginErrorKind::InstantiateFailed: return "InstantiateFailed";
    case PluginErrorKind::ActivateFailed: return "ActivateFailed";
    case PluginErrorKind::DeactivateFailed: return "DeactivateFailed";
    case PluginErrorKind::StateFailed: return "StateFailed";
    case PluginErrorKind::ViewFailed: return "ViewFailed";
    case PluginErrorKind::DestroyFailed: return "DestroyFailed";
    case PluginErrorKind::Io: return "Io";
    case PluginErrorKind::Other: return "Other";
    }
    // Reached only when `kind` holds a value that matches none of the cases, such as one cast from
    // an integer.
    return "Other";
}

std::string PluginError::display() const {
    std::string text(plugin_error_kind_name(kind));
    text += ": ";
    text += message;
    return text;
}

std::string PluginError::debug() const {
    std::string text = "PluginError { kind: ";
    text += plugin_error_kind_name(kind);
    text += ", message: \"";
    for (char c : message) {
        // Only quotes and backslashes are escaped, so a message say "hi" is written as say \"hi\",
        // while a line break goes through unchanged.
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += "\" }";
    return text;
}

} // namespace daw::plugin_api
