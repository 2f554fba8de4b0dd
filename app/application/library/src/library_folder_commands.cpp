/*
 * Answers the application's questions about library folders, mostly as display text. Folders under
 * the data folder are created on demand, those under the resource folder are just named, and a
 * project's code folder is added to the allowed roots. Every failure travels up as text from the
 * step that met it.
 */
#include "korvanel/library/library_folder_commands.hpp"

#include "korvanel/library/library_dirs.hpp"

#include "daw/core/utf8_text.hpp"

namespace korvanel::library {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) { return daw::core::lossy_utf8(path.native()); }

// The segments must spell one of the writable roots or a place below it, since the creation is
// confined to them.
std::expected<fs::path, std::string> created_in_data(const LibraryRoots& roots, std::vector<std::string> segments) {
    if (!roots.data_folder()) return std::unexpected(roots.data_folder().error());
    return create_library_dir(roots, *roots.data_folder(), segments);
}

// Neither creates the folder nor checks that it exists, so success says nothing about its
// presence.
std::expected<fs::path, std::string> factory_folder(const LibraryRoots& roots, const char* below) {
    if (!roots.resource_folder()) return std::unexpected(roots.resource_folder().error());
    return *roots.resource_folder() / "resources" / below;
}

// Bytes that are not UTF-8 are replaced here, after all file system work on the path is done.
std::expected<std::string, std::string> as_text(const std::expected<fs::path, std::string>& path) {
    if (!path) return std::unexpected(path.error());
    return text_of(*path);
}

} // namespace

std::expected<std::string, std::string> app_libs_codes_dir(const LibraryRoots& roots) {
    return as_text(created_in_data(roots, {"libs", "codes"}));
}

std::expected<std::string, std::string> app_track_thumbnails_dir(const LibraryRoots& roots) {
    return as_text(created_in_data(roots, {"thumbnails", "tracks"}));
}

// Answers projects first, then tracks. If the second folder fails, the whole call fails but the
// first one stays on disk.
std::expected<std::vector<std::string>, std::string> app_templates_dirs(const LibraryRoots& roots) {
    std::vector<std::string> folders;
    for (const char* kind : {"projects", "tracks"}) {
        const auto folder = created_in_data(roots, {"templates", kind});
        if (!folder) return std::unexpected(folder.error());
        folders.push_back(text_of(*folder));
    }
    return folders;
}

std::expected<std::string, std::string> factory_libs_codes_dir(const LibraryRoots& roots) {
    return as_text(factory_folder(roots, "libs/codes"));
}

std::expected<std::string, std::string> factory_track_thumbnails_dir(const LibraryRoots& roots) {
    return as_text(factory_folder(roots, "thumbnails/tracks"));
}

std::expected<std::string, std::string> project_libs_codes_dir(LibraryRoots& roots, const std::string& project_path) {
    // Registered before the answer, so code files under the returned path can be read and written
    // at once. The folder itself is not created here; the first write makes it.
    allow_project_codes_dir(roots, project_path);
    return as_text(project_libs_codes_dir(fs::path(project_path)));
}

// A path without a parent is passed over silently, and so is a relative one, which
// add_project_codes_dir() drops. Calling it again for the same project adds nothing.
void allow_project_codes_dir(LibraryRoots& roots, const std::string& project_path) {
    if (const auto folder = project_libs_codes_dir(fs::path(project_path))) roots.add_project_codes_dir(*folder);
}

// The budget is taken by value, so the caller's copy stays untouched and each call starts from
// what it was given.
std::expected<std::vector<TrackThumbnail>, std::string> list_track_thumbnails(const LibraryRoots& roots,
                                                                              ThumbnailBudget budget) {
    const auto factory = factory_folder(roots, "thumbnails/tracks");
    if (!factory) return std::unexpected(factory.error());
    // Both folders are settled before any image is read, so a failure costs no reading.
    const auto app = created_in_data(roots, {"thumbnails", "tracks"});
    if (!app) return std::unexpected(app.error());
    // Both reads draw on the same budget, factory images first: if they use 200 of 256, the app's
    // folder has 56 left. A factory folder that cannot be opened just adds none.
    std::vector<TrackThumbnail> thumbnails = read_thumbnails(*factory, "factory", budget);
    std::vector<TrackThumbnail> own = read_thumbnails(*app, "app", budget);
    thumbnails.insert(thumbnails.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    return thumbnails;
}

} // namespace korvanel::library
