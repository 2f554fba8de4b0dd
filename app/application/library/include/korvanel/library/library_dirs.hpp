#pragma once
// Library folders by name. `create_library_dir` joins plain folder names
// onto a base and creates the result with its parents; each name must be a
// single component ("invalid library folder name: {}" for an empty name, a
// separator, ".", ".." or a NUL) and the result must lie in a writable library
// root once the links of its existing part are resolved ("path is outside
// the library folders: {}"), so no name and no link on the way leads out.
// `project_libs_codes_dir` names a project's code folder, "libs/codes" beside
// the project file, without creating it. Blocking or pure as named; any thread.

#include "korvanel/library/library_roots.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanel::library {

// The folder created (as joined); creation failures give the `ensure_dir` text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_library_dir(
    const LibraryRoots& roots, const std::filesystem::path& base, const std::vector<std::string>& segments);

// "project path has no parent" for a root or an empty path; a bare file
// name's folder is the empty one, giving "libs/codes".
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_libs_codes_dir(
    const std::filesystem::path& project_file);

} // namespace korvanel::library
