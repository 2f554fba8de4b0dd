/*
 * Derives the audio roots from the application folders, leaving a root empty when its base folder
 * is absent, so that lookups can report it as unavailable instead of searching a relative path.
 */
#include "korvanel/audio_files/audio_roots.hpp"

#include <system_error>

namespace korvanel::audio_files {

AudioRoots audio_roots_for_app(const shell::AppFolders& folders, std::optional<std::filesystem::path> project_path) {
    AudioRoots roots;
    if (folders.data) roots.app_audio_dir = *folders.data / "audio";
    if (folders.resources) roots.factory_audio_dir = *folders.resources / "resources" / "audio";
    roots.project_path = std::move(project_path);
    return roots;
}

AudioRoots init_audio_roots(const shell::AppFolders& folders, std::optional<std::filesystem::path> project_path) {
    AudioRoots roots = audio_roots_for_app(folders, std::move(project_path));
    if (roots.app_audio_dir) {
        std::error_code ignored;
        // Creates missing parents too; the error_code overload keeps a file system failure from
        // throwing.
        std::filesystem::create_directories(*roots.app_audio_dir, ignored);
    }
    return roots;
}

} // namespace korvanel::audio_files
