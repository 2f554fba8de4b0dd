#pragma once
// A text as error messages quote names and paths: in double quotes, with
// quotes and backslashes escaped, \n, \r, \t and \0 spelled so, and other
// control characters as \u{hex}. Pure; any thread.

#include <string>
#include <string_view>

namespace daw::core {

void append_debug_quoted(std::string& out, std::string_view text);

[[nodiscard]] inline std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

} // namespace daw::core
