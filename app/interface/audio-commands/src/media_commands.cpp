/*
 * Answers requests about audio folders and project media by working out the folders involved and
 * handing the media work to project_media. The folder queries return paths as text, and their
 * errors come back as text too. Scanning for missing files, planning and collecting take their
 * roots from roots_for, while the two recordings functions go through app_audio_folder and stop if
 * the data folder is not known. Relinking needs no roots, just references and a place named by the
 * caller. Nothing is kept between calls, so the roots are worked out afresh.
 */
#include "korvanel/audio_commands/media_commands.hpp"

#include "korvanel/project_media/project_media_refs.hpp"

#include "korvanel/audio_files/audio_roots.hpp"

#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"

#include <system_error>

namespace korvanel::audio_commands {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) { return daw::core::lossy_utf8(path.native()); }

// Without a project path the roots are worked out for the app alone, which is enough for the app
// and factory folders.
audio_files::AudioRoots roots_for(const shell::AppFolders& folders, const std::optional<std::string>& project_path) {
    return audio_files::audio_roots_for_app(folders,
                                            project_path ? std::optional<fs::path>(*project_path) : std::nullopt);
}

std::expected<fs::path, std::string> app_audio_folder(const shell::AppFolders& folders) {
    // Checked first because the dereference below counts on app_audio_dir being set once the data
    // folder is known.
    if (!folders.data) return std::unexpected(folders.data.error());
    return *roots_for(folders, std::nullopt).app_audio_dir;
}

} // namespace

std::expected<std::string, std::string> app_audio_dir(const shell::AppFolders& folders) {
    const auto folder = app_audio_folder(folders);
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    // A folder that is already there is not an error, so the call can be repeated. The error_code
    // form hands back a failure, such as a missing permission, as a value and not as a filesystem
    // exception.
    fs::create_directories(*folder, error);
    if (error) return std::unexpected(daw::core::system_error_text(error.value()));
    return text_of(*folder);
}

std::expected<std::string, std::string> factory_audio_dir(const shell::AppFolders& folders) {
    // The resources folder decides here, not the data folder, so this can succeed where
    // app_audio_dir fails. Nothing is created.
    if (!folders.resources) return std::unexpected(folders.resources.error());
    return text_of(*roots_for(folders, std::nullopt).factory_audio_dir);
}

std::expected<std::string, std::string> project_audio_dir(const std::string& project_path) {
    const fs::path project(project_path);
    // An empty path and a root have no parent.
    if (!project.has_relative_path()) return std::unexpected("project path has no parent");
    // The audio folder sits beside the project file: "/songs/a.proj" gives "/songs/audio", and a
    // bare "a.proj" gives the relative "audio". The path is computed without touching the disk.
    return text_of(project.parent_path() / "audio");
}

std::vector<project::AudioFileRef> project_media_scan_missing(const std::vector<project::AudioFileRef>& refs,
                                                              const std::optional<std::string>& project_path,
                                                              const shell::AppFolders& folders) {
    return project_media::find_missing_refs(refs, roots_for(folders, project_path));
}

project_media::CollectPlan project_media_build_collect_plan(const std::string& project_path,
                                                            const std::vector<project::AudioFileRef>& refs,
                                                            const shell::AppFolders& folders) {
    // The project path serves twice: it shapes the roots and it is the target of the plan.
    return project_media::build_collect_plan_for_target(refs, roots_for(folders, project_path), fs::path(project_path));
}

std::vector<project_media::CollectedMediaEntry> project_media_collect(const std::string& project_path,
                                                                      const std::vector<project::AudioFileRef>& refs,
                                                                      const shell::AppFolders& folders,
                                                                      project_media::MediaFileOperations& files) {
    return project_media::collect_app_media_into_project(project_path, refs, roots_for(folders, project_path), files);
}

std::expected<std::vector<project_media::RelinkCandidate>, std::string> project_media_search_relink_candidates(
    const std::vector<project::AudioFileRef>& refs, const std::string& directory) {
    return project_media::search_relink_candidates(refs, directory);
}

std::expected<project_media::RelinkCandidate, std::string> project_media_inspect_relink_candidate(
    const project::AudioFileRef& file_ref, const std::string& path) {
    return project_media::inspect_relink_candidate(file_ref, path);
}

std::expected<std::vector<project_media::UnusedRecordingEntry>, std::string> recordings_scan_unused(
    const std::vector<project::AudioFileRef>& refs, const shell::AppFolders& folders) {
    // Unlike app_audio_dir, this does not create the folder before it is scanned.
    const auto folder = app_audio_folder(folders);
    if (!folder) return std::unexpected(folder.error());
    return project_media::scan_unused_recordings(*folder, refs);
}

std::expected<std::uint64_t, std::string> recordings_delete_files(const std::vector<std::string>& paths,
                                                                  const shell::AppFolders& folders) {
    const auto folder = app_audio_folder(folders);
    // An unknown data folder ends the call before a single path is handed on for deletion.
    if (!folder) return std::unexpected(folder.error());
    return project_media::delete_recordings(*folder, paths);
}

} // namespace korvanel::audio_commands
