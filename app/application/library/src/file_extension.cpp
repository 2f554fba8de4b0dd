/*
 * Cuts the extension off a bare file name and lowers it, so callers can compare it with plain
 * lower-case words.
 */
#include "file_extension.hpp"

#include "name_lower_case.hpp"

#include "daw/core/utf8_text.hpp"

namespace korvanel::library {

std::optional<std::string> lower_case_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    // In ".." the last dot stands at 1, so the test for 0 misses it and the name needs its own.
    if (dot == std::string_view::npos || dot == 0 || file_name == "..") return std::nullopt;
    const std::string_view extension = file_name.substr(dot + 1);
    if (!daw::core::is_valid_utf8(extension)) return std::nullopt;
    return lower_case(extension);
}

} // namespace korvanel::library
