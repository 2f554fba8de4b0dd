#pragma once
// The three folders an audio file reference can be relative to, each absent
// when the caller does not know it: the application audio folder (the data
// folder and "audio"), the factory audio folder (the resource folder,
// "resources" and "audio") and the project document's own path (not its
// folder; absent until the project is saved). A plain value; any thread.
// `audio_roots_for_app` examines nothing on disk; `init_audio_roots` (once,
// at start-up) also creates the application audio folder, ignoring failure.

#include <filesystem>
#include <optional>

#include "korvanel/shell/app_folders.hpp"

namespace korvanel::audio_files {

struct AudioRoots {
    std::optional<std::filesystem::path> app_audio_dir{};
    std::optional<std::filesystem::path> factory_audio_dir{};
    std::optional<std::filesystem::path> project_path{};

    bool operator==(const AudioRoots&) const = default;
};

[[nodiscard]] AudioRoots audio_roots_for_app(const shell::AppFolders& folders,
                                             std::optional<std::filesystem::path> project_path);
AudioRoots init_audio_roots(const shell::AppFolders& folders, std::optional<std::filesystem::path> project_path);

} // namespace korvanel::audio_files
