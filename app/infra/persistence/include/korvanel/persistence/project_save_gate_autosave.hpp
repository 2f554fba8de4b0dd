#pragma once
// The process's project save gate as the autosave store sees it: each
// autosave runs the gate's non-waiting form with the shared ARA capture port,
// so it is skipped while a manual save holds the gate and writes the copy with
// the captured archives otherwise. Shared by the autosave worker; holds no
// state besides the two shared objects.

#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/persistence/project_save_gate.hpp"

#include "korvanel/recovery/ara_capturing_autosave_store.hpp"

#include <memory>

namespace korvanel::persistence {

class ProjectSaveGateForAutosave final : public recovery::AutosaveSaveGate {
public:
    ProjectSaveGateForAutosave(std::shared_ptr<ProjectSaveGate> gate, std::shared_ptr<ProjectArchiveCapture> capture)
        : gate_(std::move(gate)), capture_(std::move(capture)) {}

    [[nodiscard]] std::optional<std::expected<std::filesystem::path, std::string>> try_run(
        const project::Project& project, std::string_view project_id, const recovery::AutosaveCancelFlag& cancel,
        const WriteStep& write) override {
        return gate_->try_run(project, *capture_, cancel, project_id, write);
    }

private:
    std::shared_ptr<ProjectSaveGate> gate_;
    std::shared_ptr<ProjectArchiveCapture> capture_;
};

} // namespace korvanel::persistence
