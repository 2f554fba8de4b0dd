#pragma once
// The one lock of the process under which project documents are written. A
// manual save waits for it, has the live ARA archives captured into a copy of
// the project, refuses to write when that capture is incomplete, then writes
// the copy (`save_project`) and hands it back with the capture diagnostics.
// The lock is held from before the capture until the file is in place. Blocking
// workers only (never the main thread: a capture may wait for it).

#include "korvanel/persistence/ara_archive_capture.hpp"

#include <expected>
#include <mutex>
#include <string>

namespace korvanel::persistence {

class ProjectSaveGate {
public:
    ProjectSaveGate() = default;
    ProjectSaveGate(const ProjectSaveGate&) = delete;
    ProjectSaveGate& operator=(const ProjectSaveGate&) = delete;

    // The written project with the diagnostics, or the capture's refusal or
    // the save's error text; on failure the file on disk is unchanged.
    [[nodiscard]] std::expected<AraArchiveCaptureResult, std::string> run(const std::string& path,
                                                                          const project::Project& project,
                                                                          ProjectArchiveCapture& capture);

private:
    std::mutex mutex_;
};

} // namespace korvanel::persistence
