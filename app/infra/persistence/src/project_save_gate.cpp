#include "korvanel/persistence/project_save_gate.hpp"

#include "korvanel/persistence/project_files.hpp"

namespace korvanel::persistence {

std::expected<AraArchiveCaptureResult, std::string> ProjectSaveGate::run(const std::string& path,
                                                                         const project::Project& project,
                                                                         ProjectArchiveCapture& capture) {
    const std::lock_guard held(mutex_);
    auto captured = capture.capture_for_manual_save(project);
    if (auto complete = captured.ensure_manual_save_is_complete(); !complete) {
        return std::unexpected(std::move(complete.error()));
    }
    auto saved = save_project(path, std::move(captured.project));
    if (!saved) return std::unexpected(std::move(saved.error()));
    captured.project = std::move(*saved);
    return captured;
}

} // namespace korvanel::persistence
