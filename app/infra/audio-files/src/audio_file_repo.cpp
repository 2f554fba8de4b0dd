/*
 * Checks a reference's path, then hands it to one resolver for its source word, which joins it to
 * a root and accepts the first candidate that stat answers for. The app and absolute resolvers go
 * on to candidates built from the last component alone, so a file that was moved can still be
 * found by name. The checks in `resolve` must come before the join, because joining an absolute
 * path with operator/ discards the root.
 */
#include "korvanel/audio_files/audio_file_repo.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "path_display.hpp"

#include "daw/core/absolute_path.hpp"

namespace korvanel::audio_files::audio_file_repo {
namespace {

namespace fs = std::filesystem;

std::unexpected<AudioError> fail(std::string text) { return std::unexpected(AudioError::io_error(std::move(text))); }

// Whether the file system answers for the path, symbolic links followed; a
// folder counts too.
bool present(const fs::path& path) {
    struct stat info {};
    // A dangling link, or a parent folder that may not be searched, makes stat fail and so counts
    // as absent, like a missing file.
    return ::stat(path.c_str(), &info) == 0;
}

// Whether a path joined to a folder names a place outside it: an absolute one
// replaces the folder, a relative one may climb above it ("a/../../x").
bool leaves_its_folder(const fs::path& path) {
    if (path.has_root_path()) return true;
    // Depth below the folder, counted on the path's text alone: "a/../x" goes 1, 0, 1 and stays
    // inside, while "../a" reaches -1 at once, although it ends at 0.
    int depth = 0;
    for (const fs::path& element : path) {
        if (element == "..") {
            if (--depth < 0) return true;
        } else if (!element.empty() && element != ".") {
            ++depth;
        }
    }
    return false;
}

// The caller supplies the text for an unsaved project, so each lookup keeps its own wording. For
// "/songs/a.prj" the result is "/songs", to which callers add "audio".
std::expected<fs::path, AudioError> project_folder(const AudioRoots& roots, const char* without_project) {
    if (!roots.project_path) return fail(without_project);
    // An empty path and a root have no parent; a bare file name lies in the
    // current folder, whose name is empty.
    if (!roots.project_path->has_relative_path()) return fail("project path has no parent");
    return roots.project_path->parent_path();
}

std::expected<fs::path, AudioError> resolve_project(const fs::path& path, const AudioRoots& roots) {
    auto folder = project_folder(roots, "project not saved yet");
    if (!folder) return std::unexpected(folder.error());
    // Subfolders are kept here, unlike in the basename lookup: "drums/kick.wav" is sought as
    // "audio/drums/kick.wav".
    fs::path candidate = *folder / "audio" / path;
    if (present(candidate)) return candidate;
    return fail("audio file not found in project: " + display_path(candidate));
}

std::expected<fs::path, AudioError> resolve_app(const fs::path& path, const AudioRoots& roots) {
    if (!roots.app_audio_dir) return fail("app audio dir unavailable");
    fs::path candidate = *roots.app_audio_dir / path;
    if (present(candidate)) return candidate;
    // The fallback's own error is dropped, so the caller reads about the app folder candidate. It
    // runs only when the app folder is known, since an absent one has already failed above.
    if (auto found = resolve_basename_in_project(path.native(), roots)) return found;
    return fail("audio file not found in app dir: " + display_path(candidate));
}

std::expected<fs::path, AudioError> resolve_factory(const fs::path& path, const AudioRoots& roots) {
    if (!roots.factory_audio_dir) return fail("factory audio dir unavailable");
    fs::path candidate = *roots.factory_audio_dir / path;
    if (present(candidate)) return candidate;
    return fail("factory audio file missing: " + display_path(candidate));
}

std::expected<fs::path, AudioError> resolve_absolute(const fs::path& path, const AudioRoots& roots) {
    if (present(path)) return path;
    const std::string not_found = "absolute audio file not found: " + display_path(path);
    const std::optional<fs::path> name = last_component(path);
    if (!name) return fail(not_found);
    // An absent app folder only skips this candidate, whereas `resolve_app` fails on it. The app
    // folder is tried before the project's, so it wins when both hold the name.
    if (roots.app_audio_dir) {
        fs::path candidate = *roots.app_audio_dir / *name;
        if (present(candidate)) return candidate;
    }
    if (auto found = resolve_basename_in_project(path.native(), roots)) return found;
    return fail(not_found);
}

} // namespace

std::optional<fs::path> last_component(const fs::path& path) {
    std::optional<fs::path> last;
    for (const fs::path& element : path) {
        // A trailing separator yields an empty last element, so "takes/kick.wav/" still gives
        // "kick.wav".
        if (element.empty() || element == ".") continue;
        last = element;
    }
    if (!last || *last == ".." || *last == path.root_directory() || *last == path.root_name()) return std::nullopt;
    return last;
}

std::expected<fs::path, AudioError> resolve(const project::AudioFileRef& reference, const AudioRoots& roots) {
    // This comes first because stat reads a C string: it would stop at the NUL and answer for a
    // shorter path.
    if (auto whole = daw::core::require_no_nul("audio file path", reference.path); !whole) return fail(whole.error());
    const fs::path path = reference.path;
    const std::string& source = reference.source;
    if (source == "absolute") {
        // Relative, it would name a file in whatever folder the process started in.
        if (auto absolute = daw::core::require_absolute_path("audio file path", reference.path); !absolute) {
            return fail(absolute.error());
        }
        return resolve_absolute(path, roots);
    }
    // With unknown words turned away here, the last return below can only mean "factory".
    if (source != "project" && source != "app" && source != "factory") {
        return fail("unknown AudioFileRef.source: " + source);
    }
    if (leaves_its_folder(path)) return fail("audio file path leaves its folder: " + display_path(path));
    if (source == "project") return resolve_project(path, roots);
    if (source == "app") return resolve_app(path, roots);
    return resolve_factory(path, roots);
}

std::expected<fs::path, AudioError> resolve_basename_in_project(std::string_view path, const AudioRoots& roots) {
    auto folder = project_folder(roots, "no project path");
    if (!folder) return std::unexpected(folder.error());
    // Folders and ".." before the name have no effect: "../../old/kick.wav" is sought as
    // "audio/kick.wav".
    const std::optional<fs::path> name = last_component(fs::path(path));
    if (!name) return fail("no basename");
    fs::path candidate = *folder / "audio" / *name;
    if (present(candidate)) return candidate;
    return fail("basename not found in project: " + display_path(candidate));
}

} // namespace korvanel::audio_files::audio_file_repo
