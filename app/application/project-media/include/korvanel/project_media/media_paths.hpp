#pragma once
// The path rules the media operations share: which reference paths may name a
// file inside a project's "audio" folder (a plain relative path: not empty,
// no root, no ".." component, no NUL byte, ending in a named component), and
// how paths appear in answers and error texts (their bytes with invalid UTF-8
// replaced by U+FFFD). Pure; any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvanel::project_media {

[[nodiscard]] bool is_plain_relative_path(std::string_view path) noexcept;

[[nodiscard]] std::string path_text(const std::filesystem::path& path);

} // namespace korvanel::project_media
