#pragma once
// The one lock of the process under which project documents are written. A
// manual save (`run`) waits for it, has the live ARA archives captured into a
// copy of the project (the project it is handed, which the caller gives up or
// copies at the call), refuses to write when that capture is incomplete, then
// writes the copy (`save_project`) and hands it back with the capture
// diagnostics and the document's bytes. An autosave (`try_run`) never waits:
// while another save holds the lock it answers busy at once; otherwise it
// captures under the autosave policy, prints each capture diagnostic on
// standard error, and runs its write step with the copy unless the shutdown
// flag is set. A collect-and-save
// (`run_collect`) waits and captures like a manual save, then hands the copy
// to its collect operation, which writes the media and the document itself.
// The lock is held from before the capture until the write step (or the whole
// collect) has returned. Blocking workers and the autosave worker only (never
// the main thread: a capture may wait for it).

#include "korvanel/persistence/ara_archive_capture.hpp"

#include "korvanel/recovery/ara_capturing_autosave_store.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::persistence {

// What a manual save wrote: the captured copy, the capture diagnostics and
// the document as it went to the file.
struct ManualSaveResult : AraArchiveCaptureResult {
    std::string document{};
};

class ProjectSaveGate {
public:
    ProjectSaveGate() = default;
    ProjectSaveGate(const ProjectSaveGate&) = delete;
    ProjectSaveGate& operator=(const ProjectSaveGate&) = delete;

    // The written project with the diagnostics, or the capture's refusal or
    // the save's error text; on failure the file on disk is unchanged.
    [[nodiscard]] std::expected<ManualSaveResult, std::string> run(const std::string& path, project::Project project,
                                                                   ProjectArchiveCapture& capture);

    // None when another save holds the gate (nothing captured or written);
    // else the write step's answer, or "autosave cancelled during shutdown"
    // when `cancel` is set after the capture. Diagnostics print as
    // "[autosave][ARA] project={project_id} binding={} code={DebugName}: {}".
    [[nodiscard]] std::optional<std::expected<std::filesystem::path, std::string>> try_run(
        const project::Project& project, ProjectArchiveCapture& capture, const recovery::AutosaveCancelFlag& cancel,
        std::string_view project_id, const recovery::AutosaveSaveGate::WriteStep& write);

    // Copies media and writes the document of the captured copy; its own
    // result stays with the caller, its error text is the collect's answer.
    using CollectOperation = std::function<std::expected<void, std::string>(project::Project&& captured)>;

    // The capture diagnostics once `collect` has succeeded; else the capture's
    // refusal (nothing collected or written) or the collect's error text.
    [[nodiscard]] std::expected<std::vector<AraArchiveCaptureDiagnostic>, std::string> run_collect(
        const project::Project& project, ProjectArchiveCapture& capture, const CollectOperation& collect);

private:
    std::mutex mutex_;
};

} // namespace korvanel::persistence
