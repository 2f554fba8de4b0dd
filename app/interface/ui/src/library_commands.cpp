/*
 * Binds the library's folder, search and file commands to the functions that do the work. Each
 * handler lists its arguments and states in take, and the body given to answer receives them in
 * that same order. The folder commands draw on the application handle, the shared library roots or
 * a project path. The bodies hold no logic beyond converting and reordering what they pass on.
 */
#include "korvanel/ui/library_commands.hpp"

#include "path_argument.hpp"

#include "app_folders_of.hpp"

#include "korvanel/audio_commands/media_commands.hpp"
#include "korvanel/library/folder_listing.hpp"
#include "korvanel/library/image_data_url.hpp"
#include "korvanel/library/library_folder_commands.hpp"
#include "korvanel/library/library_roots.hpp"
#include "korvanel/library/text_files.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using library::LibraryRoots;

// One selector for all the handlers that need the roots, so the type and the name are written
// once.
constexpr auto roots_state = args::state<LibraryRoots>("library_roots");

// A folder command over the library roots alone. Takes the handle it does not
// use: with a lone state, g++ 12 at -O2 warns, falsely, that the taken state
// may be uninitialised.
template <typename Body>
void over_roots(CommandContext& call, Body body) {
    // The body is captured by copy, so the stored lambda does not refer to a parameter that ends
    // with this call. The callers below pass plain function pointers, which are cheap to copy.
    call.take(roots_state, args::app).answer([body](const LibraryRoots& roots, const shell::AppHandle&) {
        return body(roots);
    });
}

} // namespace

// The folders are worked out from the handle at each call, not kept from an earlier one.
void app_audio_dir(CommandContext& call) {
    call.take(args::app).answer(
        [](const shell::AppHandle& app) { return audio_commands::app_audio_dir(app_folders_of(app)); });
}

void factory_audio_dir(CommandContext& call) {
    call.take(args::app).answer(
        [](const shell::AppHandle& app) { return audio_commands::factory_audio_dir(app_folders_of(app)); });
}

// The answer depends on the project path alone, so neither the handle nor the roots are taken.
void project_audio_dir(CommandContext& call) {
    call.take(args::required<AbsolutePath>("projectPath")).answer([](const std::string& project_path) {
        return audio_commands::project_audio_dir(project_path);
    });
}

// These four differ only in the library function, which must be callable with the roots as its one
// argument.
void app_libs_codes_dir(CommandContext& call) { over_roots(call, &library::app_libs_codes_dir); }
void factory_libs_codes_dir(CommandContext& call) { over_roots(call, &library::factory_libs_codes_dir); }
void app_templates_dirs(CommandContext& call) { over_roots(call, &library::app_templates_dirs); }
void app_track_thumbnails_dir(CommandContext& call) { over_roots(call, &library::app_track_thumbnails_dir); }

void project_libs_codes_dir(CommandContext& call) {
    // The roots come in without const here, unlike in the text file commands, and go to the
    // library function ahead of the path.
    call.take(args::required<AbsolutePath>("projectPath"), roots_state)
        .answer([](const std::string& project_path, LibraryRoots& roots) {
            return library::project_libs_codes_dir(roots, project_path);
        });
}

void list_dir(CommandContext& call) {
    call.take(args::required<AbsolutePath>("path")).answer([](const std::string& path) {
        return library::list_dir(path);
    });
}

void search_paths(CommandContext& call) {
    // Each root is read as an absolute path, so a single relative one refuses the whole search
    // before the body runs. The query is free text.
    call.take(args::required<std::vector<AbsolutePath>>("roots"), args::required<std::string>("query"))
        .answer([](const std::vector<AbsolutePath>& roots, const std::string& query) {
            // The search takes filesystem paths, so the texts are converted one by one. Order and
            // duplicates are kept: roots /a, /b, /a give three folders.
            std::vector<std::filesystem::path> folders;
            for (const AbsolutePath& root : roots) folders.emplace_back(root.text);
            return library::search_paths(std::move(folders), query);
        });
}

void read_text_file(CommandContext& call) {
    // The argument is read as AbsolutePath but the body asks for a string; the type's implicit
    // conversion bridges the two, so the check costs the body nothing.
    call.take(args::required<AbsolutePath>("path"), roots_state)
        .answer([](const std::string& path, const LibraryRoots& roots) { return library::read_text(roots, path); });
}

void write_text_file(CommandContext& call) {
    // Path and contents are both strings to the body, so swapping them would still compile. The
    // library function wants the roots first, then the path, then the contents.
    call.take(args::required<AbsolutePath>("path"), args::required<std::string>("contents"), roots_state)
        .answer([](const std::string& path, const std::string& contents, const LibraryRoots& roots) {
            return library::write_text(roots, path, contents);
        });
}

void read_image_data_url(CommandContext& call) {
    call.take(args::required<AbsolutePath>("path")).answer([](const std::string& path) {
        return library::read_image_data_url(path);
    });
}

} // namespace korvanel::ui::commands
