#pragma once
// A command argument that names a file or folder: a JSON string holding an
// absolute path. A relative one is refused while the arguments are taken, so
// no body runs ("invalid args `{key}` for command `{name}`: path must be
// absolute: {path}"). It stands for its text where a body takes a string.

#include "daw/core/absolute_path.hpp"

#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui {

namespace json = daw::core::json;

struct AbsolutePath {
    std::string text;
    operator const std::string&() const noexcept { return text; }
};

inline json::ReadResult<AbsolutePath> read_json(json::Tag<AbsolutePath>, const json::Value& value,
                                                const json::ReadContext& context) {
    auto text = daw::core::read_absolute_path(value, context);
    if (!text) return std::unexpected(std::move(text.error()));
    return AbsolutePath{std::move(*text)};
}

[[nodiscard]] inline std::optional<std::string> text_of(const std::optional<AbsolutePath>& path) {
    if (!path) return std::nullopt;
    return path->text;
}

[[nodiscard]] inline std::vector<std::string> texts_of(const std::vector<AbsolutePath>& paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const AbsolutePath& path : paths) texts.push_back(path.text);
    return texts;
}

} // namespace korvanel::ui
