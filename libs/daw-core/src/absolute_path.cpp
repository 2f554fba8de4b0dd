/*
 * Refuses a path text that holds a NUL or is not absolute, with a message that starts with the
 * caller's `what`; the JSON reader runs the same checks on a string value and turns the message
 * into a JSON error.
 */
#include "daw/core/absolute_path.hpp"

#include <filesystem>

namespace daw::core {

std::expected<void, std::string> require_no_nul(std::string_view what, std::string_view path) {
    if (path.find('\0') == std::string_view::npos) return {};
    std::string text(what);
    text += " contains a NUL character: ";
    for (const char c : path) {
        if (c == '\0') {
            // Spelled out as two visible characters, since a raw NUL would end the message early
            // wherever it is read as a C string.
            text += "\\0";
        } else {
            text += c;
        }
    }
    return std::unexpected(std::move(text));
}

std::expected<void, std::string> require_absolute_path(std::string_view what, std::string_view path) {
    if (auto whole = require_no_nul(what, path); !whole) return whole;
    if (std::filesystem::path(path).is_absolute()) return {};
    std::string text(what);
    text += " must be absolute: ";
    text += path;
    return std::unexpected(std::move(text));
}

json::ReadResult<std::string> read_absolute_path(const json::Value& value, const json::ReadContext&) {
    auto text = json::read_string(value);
    if (!text) return text;
    if (auto absolute = require_absolute_path("path", *text); !absolute) {
        return std::unexpected(json::JsonError::custom(std::move(absolute.error())));
    }
    return text;
}

} // namespace daw::core
