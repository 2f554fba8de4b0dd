#pragma once
// The bodies of the media commands beside collect-and-save: where the media
// folders are ("app_audio_dir" creates the application audio folder with its
// parents; "factory_audio_dir" and "project_audio_dir" only name theirs), the
// missing scan, the collect plan, the collect of application media, the
// relink search and inspection, and the unused takes and their deletion.
// Each builds the application's audio roots from its folders (with the given
// project file) and calls one project media operation. Paths are answered as
// text with bytes that are not UTF-8 replaced by U+FFFD. Errors: the
// application's text when it cannot name its data or resource folder, the
// system error text when the audio folder cannot be created, "project path
// has no parent", and the relink texts; the other bodies always answer.
// Blocking; the plan and the relink search walk and hash files and belong on
// the task pool; any thread.

#include "korvanel/project_media/app_media_collect.hpp"
#include "korvanel/project_media/collect_plan.hpp"
#include "korvanel/project_media/relink_candidates.hpp"
#include "korvanel/project_media/unused_recordings.hpp"

#include "korvanel/project/audio_file_ref.hpp"
#include "korvanel/shell/app_folders.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::audio_commands {

[[nodiscard]] std::expected<std::string, std::string> app_audio_dir(const shell::AppFolders& folders);
[[nodiscard]] std::expected<std::string, std::string> factory_audio_dir(const shell::AppFolders& folders);
// A bare file name's folder is the empty one: "audio".
[[nodiscard]] std::expected<std::string, std::string> project_audio_dir(const std::string& project_path);

// Without a project path every "project" reference is missing.
[[nodiscard]] std::vector<project::AudioFileRef> project_media_scan_missing(
    const std::vector<project::AudioFileRef>& refs, const std::optional<std::string>& project_path,
    const shell::AppFolders& folders);

// The project is the target too, so its own files are "alreadyProject".
[[nodiscard]] project_media::CollectPlan project_media_build_collect_plan(
    const std::string& project_path, const std::vector<project::AudioFileRef>& refs, const shell::AppFolders& folders);

[[nodiscard]] std::vector<project_media::CollectedMediaEntry> project_media_collect(
    const std::string& project_path, const std::vector<project::AudioFileRef>& refs, const shell::AppFolders& folders,
    project_media::MediaFileOperations& files = project_media::MediaFileOperations::system());

[[nodiscard]] std::expected<std::vector<project_media::RelinkCandidate>, std::string>
project_media_search_relink_candidates(const std::vector<project::AudioFileRef>& refs, const std::string& directory);

[[nodiscard]] std::expected<project_media::RelinkCandidate, std::string> project_media_inspect_relink_candidate(
    const project::AudioFileRef& file_ref, const std::string& path);

// On the application audio folder, which the scan does not create.
[[nodiscard]] std::expected<std::vector<project_media::UnusedRecordingEntry>, std::string> recordings_scan_unused(
    const std::vector<project::AudioFileRef>& refs, const shell::AppFolders& folders);
[[nodiscard]] std::expected<std::uint64_t, std::string> recordings_delete_files(const std::vector<std::string>& paths,
                                                                               const shell::AppFolders& folders);

} // namespace korvanel::audio_commands
