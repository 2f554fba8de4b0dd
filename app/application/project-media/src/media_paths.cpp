/*
 * Tests whether a stored media path, joined to a folder, still names a file below it, and turns
 * paths into text for messages. The test goes by the characters alone and does not look at the
 * disk.
 */
#include "korvanel/project_media/media_paths.hpp"

#include "daw/core/utf8_text.hpp"

namespace korvanel::project_media {

bool is_plain_relative_path(std::string_view path) noexcept {
    constexpr auto npos = std::string_view::npos;
    if (path.empty() || path.front() == '/' || path.find('\0') != npos) return false;
    // Walks component by component: "a/./b.wav" and "a//b.wav" pass, while "a/../b.wav", "a/." and
    // "a/" do not.
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component = path.substr(start, slash == npos ? npos : slash - start);
        if (component == "..") return false;
        // A trailing separator or "." names a folder, not a file.
        if (slash == npos) return !component.empty() && component != ".";
        start = slash + 1;
    }
}

std::string path_text(const std::filesystem::path& path) { return daw::core::lossy_utf8(path.native()); }

} // namespace korvanel::project_media
