#include "daw/core/absolute_path.hpp"

#include <filesystem>

namespace daw::core {

std::expected<void, std::string> require_absolute_path(std::string_view what, std::string_view path) {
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
