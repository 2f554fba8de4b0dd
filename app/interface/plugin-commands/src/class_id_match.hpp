#pragma once
// Class ids as relocation and catalogue resolution compare them: equal when
// their ASCII lower-case forms are equal byte for byte (other bytes compared
// as they are). Pure; any thread.

#include <algorithm>
#include <string_view>

namespace korvanel::ui::plugin_commands {

[[nodiscard]] inline bool class_ids_match(std::string_view a, std::string_view b) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace korvanel::ui::plugin_commands
