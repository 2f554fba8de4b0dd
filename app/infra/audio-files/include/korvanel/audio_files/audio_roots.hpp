#pragma once
// The three folders an audio file reference can be relative to, each absent
// when the caller does not know it: the application audio folder (the data
// folder and "audio"), the factory audio folder (the resource folder,
// "resources" and "audio") and the project document's own path (not its
// folder; absent until the project is saved). A plain value; any thread.

#include <filesystem>
#include <optional>

namespace korvanel::audio_files {

struct AudioRoots {
    std::optional<std::filesystem::path> app_audio_dir{};
    std::optional<std::filesystem::path> factory_audio_dir{};
    std::optional<std::filesystem::path> project_path{};

    bool operator==(const AudioRoots&) const = default;
};

} // namespace korvanel::audio_files
