/*
 * Builds library folder paths. One function checks, confines and creates a folder below a base;
 * the other merely derives where a project's code folder lies and touches no disk.
 */
#include "korvanel/library/library_dirs.hpp"

#include "korvanel/library/ensure_dir.hpp"

#include <string_view>

namespace korvanel::library {
namespace {

// A segment must stay a single step down. A leading "/" would make the append below replace the
// base, ".." would climb out, and a zero byte would cut the path short in a system call.
bool is_folder_name(std::string_view segment) noexcept {
    return !segment.empty() && segment != "." && segment != ".." && segment.find('/') == std::string_view::npos &&
           segment.find('\0') == std::string_view::npos;
}

} // namespace

std::expected<std::filesystem::path, std::string> create_library_dir(const LibraryRoots& roots,
                                                                     const std::filesystem::path& base,
                                                                     const std::vector<std::string>& segments) {
    std::filesystem::path folder = base;
    for (const std::string& segment : segments) {
        if (!is_folder_name(segment)) return std::unexpected("invalid library folder name: " + segment);
        folder /= segment;
    }
    // Must come before the creation, or folders could appear outside the roots. The resolved path
    // serves the check alone; the caller gets the path as built.
    if (auto confined = roots.confine(folder, LibraryAccess::create_folder); !confined) {
        return std::unexpected(confined.error());
    }
    if (auto made = ensure_dir(folder); !made) return std::unexpected(made.error());
    return folder;
}

std::expected<std::filesystem::path, std::string> project_libs_codes_dir(const std::filesystem::path& project_file) {
    // "/" alone is refused, while "/music/song.x" gives "/music/libs/codes". A bare "song.x"
    // passes and gives the relative "libs/codes".
    if (!project_file.has_relative_path()) return std::unexpected("project path has no parent");
    return project_file.parent_path() / "libs" / "codes";
}

} // namespace korvanel::library
