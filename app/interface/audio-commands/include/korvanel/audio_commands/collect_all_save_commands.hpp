#pragma once
// The bodies of "project_media_collect_all_and_save" and
// "project_media_cancel_collect". The collect clears the cancel flag when it
// accepts the request, then waits for the project save gate, has the live
// ARA archives captured as for a manual save (an incomplete capture refuses
// and writes nothing), and collects the captured copy with its media into the
// target's folder while it holds the gate; it answers the project as written,
// the plan and the capture diagnostics. Blocking, for the task pool; an
// exception out of the work answers "Project Save As worker failed: {}". The
// cancel stores the process-wide flag and answers at once, from any thread.

#include "korvanel/project_media/collect_all_and_save.hpp"

#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/shell/app_folders.hpp"

#include "daw/core/json_write.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::audio_commands {

namespace json = daw::core::json;

// Keys: project (the project document's keys), plan, araArchiveDiagnostics.
struct ProjectMediaCollectAllSaveResponse {
    project::Project project{};
    project_media::CollectPlan plan{};
    std::vector<persistence::AraArchiveCaptureDiagnostic> ara_archive_diagnostics{};
};

void write_json(json::JsonWriter& writer, const ProjectMediaCollectAllSaveResponse& response);

// The one flag of the process that "project_media_cancel_collect" sets.
[[nodiscard]] project_media::CollectCancelFlag& project_collect_cancelled();

// The roots come from the application's folders with `source_project_path`
// as the project's file.
[[nodiscard]] std::expected<ProjectMediaCollectAllSaveResponse, std::string> project_media_collect_all_and_save(
    const std::string& target_project_path, const std::optional<std::string>& source_project_path,
    const project::Project& project, persistence::ProjectArchiveCapture& capture, persistence::ProjectSaveGate& gate,
    const shell::AppFolders& folders, project_media::CollectProgressSink& progress,
    project_media::CollectCancelFlag& cancelled = project_collect_cancelled(),
    project_media::MediaFileOperations& files = project_media::MediaFileOperations::system());

void project_media_cancel_collect(project_media::CollectCancelFlag& cancelled = project_collect_cancelled());

} // namespace korvanel::audio_commands
