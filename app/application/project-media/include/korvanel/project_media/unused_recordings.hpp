#pragma once
// Recorded takes no reference uses any more, and their deletion. Takes live
// at the top of the "recordings" folder of the application audio folder and
// are named "recordings/{file}". `scan_unused_recordings` lists the ".wav"
// files there (any letter case, links followed) whose name no given reference
// path matches byte for byte, newest first; it only reads the folder and
// writes no file (takes a crash cut are repaired at start-up). `delete_recordings` removes the
// files of paths that lie inside that folder, without ever following a
// symbolic link on the way: "recordings" itself and every folder below it are
// opened without following links, and only the last component is unlinked
// (a link there is removed, not its target). Neither fails as a whole:
// refusals and failures are standard-error lines. Blocking; any thread.

#include "korvanel/project/audio_file_ref.hpp"

#include "daw/core/json_fields.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanel::project_media {

namespace json = daw::core::json;

struct UnusedRecordingEntry {
    std::string path{};                  // "recordings/{file name}"
    std::uint64_t size_bytes = 0;        // the entry's own (a link's, not its target's); 0 when unreadable
    std::uint64_t modified_epoch_ms = 0; // 0 when unreadable or before 1970

    bool operator==(const UnusedRecordingEntry&) const = default;
};

constexpr auto json_fields(json::Tag<UnusedRecordingEntry>) {
    using E = UnusedRecordingEntry;
    return json::fields<E>("struct UnusedRecordingEntry", json::required("path", &E::path),
                           json::required("sizeBytes", &E::size_bytes),
                           json::required("modifiedEpochMs", &E::modified_epoch_ms));
}

// A missing or unreadable folder gives none. Only paths beginning
// "recordings/" protect a take, whatever their source.
[[nodiscard]] std::vector<UnusedRecordingEntry> scan_unused_recordings(
    const std::filesystem::path& app_audio_folder, const std::vector<project::AudioFileRef>& references);

// The number of files removed. Lines: "[project-media] refuse to delete unsafe
// path: {path as received}" (not below "recordings/", a ".." component, an
// absolute path, a NUL, or a symbolic link on the way) and "[project-media]
// delete failed: {joined path} — {system error}".
std::uint64_t delete_recordings(const std::filesystem::path& app_audio_folder, const std::vector<std::string>& paths);

} // namespace korvanel::project_media
