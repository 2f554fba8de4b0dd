#pragma once
// The texts of the plug-in instance commands' errors and statuses, joined
// from a fixed part and what the call names. Pure.

#include <string>
#include <string_view>

namespace korvanel::ui::plugin_commands {

[[nodiscard]] inline std::string message_text(std::string_view prefix, std::string_view text,
                                              std::string_view suffix = {}) {
    std::string message;
    message.reserve(prefix.size() + text.size() + suffix.size());
    message += prefix;
    message += text;
    message += suffix;
    return message;
}

} // namespace korvanel::ui::plugin_commands
