/*
 * Collects a project's media, saves the project at a target path, and lets that work be cancelled
 * from elsewhere. The collect clears the cancel flag, works out the audio roots and then runs
 * through the save gate, which passes the captured project to the collecting step. Collect and
 * cancel share nothing but the flag handed to both.
 */
#include "korvanel/audio_commands/collect_all_save_commands.hpp"

#include "korvanel/audio_files/audio_roots.hpp"

#include <exception>

namespace korvanel::audio_commands {

void write_json(json::JsonWriter& writer, const ProjectMediaCollectAllSaveResponse& response) {
    writer.begin_object();
    writer.field("project", response.project);
    writer.field("plan", response.plan);
    writer.field("araArchiveDiagnostics", response.ara_archive_diagnostics);
    writer.end_object();
}

// One flag for the whole process, built on the first call. Initialising a function-local static is
// thread-safe, so callers racing to get it receive the same object.
project_media::CollectCancelFlag& project_collect_cancelled() {
    static project_media::CollectCancelFlag flag;
    return flag;
}

std::expected<ProjectMediaCollectAllSaveResponse, std::string> project_media_collect_all_and_save(
    const std::string& target_project_path, const std::optional<std::string>& source_project_path,
    const project::Project& project, persistence::ProjectArchiveCapture& capture, persistence::ProjectSaveGate& gate,
    const shell::AppFolders& folders, project_media::CollectProgressSink& progress,
    project_media::CollectCancelFlag& cancelled, project_media::MediaFileOperations& files) {
    // Cleared on acceptance, not under the gate: a cancel sent while this
    // collect waits for a save to finish still stops it.
    cancelled.clear();
    try {
        const audio_files::AudioRoots roots = audio_files::audio_roots_for_app(
            folders, source_project_path ? std::optional<std::filesystem::path>(*source_project_path) : std::nullopt);
        ProjectMediaCollectAllSaveResponse response;
        // The callback fills project and plan in the response by reference, and only after a
        // successful collect; the gate's own result supplies the archive diagnostics.
        auto diagnostics = gate.run_collect(project, capture, [&](project::Project&& captured) {
            auto collected = project_media::collect_all_and_save(target_project_path, captured, roots, progress,
                                                                 cancelled, files);
            if (!collected) return std::expected<void, std::string>(std::unexpect, std::move(collected.error()));
            response.project = std::move(collected->project);
            response.plan = std::move(collected->plan);
            return std::expected<void, std::string>();
        });
        if (!diagnostics) return std::unexpected(std::move(diagnostics.error()));
        response.ara_archive_diagnostics = std::move(*diagnostics);
        return response;
    } catch (const std::exception& failure) {
        // Exceptions from the roots, the gate or the collect end here as error text, so callers
        // have one failure path for both kinds.
        return std::unexpected(std::string("Project Save As worker failed: ") + failure.what());
    }
}

// Goes through the flag alone and takes no gate, so it can be called while a collect is inside it.
void project_media_cancel_collect(project_media::CollectCancelFlag& cancelled) { cancelled.cancel(); }

} // namespace korvanel::audio_commands
