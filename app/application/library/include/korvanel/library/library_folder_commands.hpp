#pragma once
// The bodies of the library folder commands over the application's library
// roots: "app_libs_codes_dir", "app_track_thumbnails_dir" and
// "app_templates_dirs" create their folders in the data folder,
// "factory_libs_codes_dir" and "factory_track_thumbnails_dir" only name theirs
// in the resource folder, "project_libs_codes_dir" names a project's code
// folder and makes it a library root (as does opening or saving the project,
// through `allow_project_codes_dir`), and "list_track_thumbnails" reads the
// factory thumbnails, then the application's (created), under one budget.
// Paths are answered as text, bytes that are not UTF-8 replaced by U+FFFD.
// A folder the application cannot name fails with its text; creation fails
// with the `create_library_dir` texts. Blocking; any thread.

#include "korvanel/library/library_roots.hpp"
#include "korvanel/library/track_thumbnails.hpp"

#include <expected>
#include <string>
#include <vector>

namespace korvanel::library {

[[nodiscard]] std::expected<std::string, std::string> app_libs_codes_dir(const LibraryRoots& roots);
[[nodiscard]] std::expected<std::string, std::string> app_track_thumbnails_dir(const LibraryRoots& roots);
// "templates/projects", then "templates/tracks"; the first failure ends it.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> app_templates_dirs(const LibraryRoots& roots);

[[nodiscard]] std::expected<std::string, std::string> factory_libs_codes_dir(const LibraryRoots& roots);
[[nodiscard]] std::expected<std::string, std::string> factory_track_thumbnails_dir(const LibraryRoots& roots);

[[nodiscard]] std::expected<std::string, std::string> project_libs_codes_dir(LibraryRoots& roots,
                                                                            const std::string& project_path);
// Makes the code folder of a project the back end opened, saved or collected
// into a library root at once, so the text-file commands reach it without
// asking for the folder first; a path without a parent adds nothing.
void allow_project_codes_dir(LibraryRoots& roots, const std::string& project_path);

// Sources "factory" then "app"; each folder's images in name order.
[[nodiscard]] std::expected<std::vector<TrackThumbnail>, std::string> list_track_thumbnails(
    const LibraryRoots& roots, ThumbnailBudget budget = {});

} // namespace korvanel::library
