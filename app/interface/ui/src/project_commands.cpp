#include "korvanel/ui/project_commands.hpp"

#include "korvanel/ui/project_argument.hpp"

#include "korvanel/persistence/project_files.hpp"
#include "korvanel/persistence/project_save_gate.hpp"

#include <exception>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using persistence::AraArchiveCaptureResult;
using persistence::ProjectArchiveCapture;
using persistence::ProjectSaveGate;
using project::ProjectMigrationDevice;

struct SaveProjectResponse {
    AraArchiveCaptureResult saved;
};

void write_json(json::JsonWriter& writer, const SaveProjectResponse& response) {
    writer.begin_object();
    writer.field("project", response.saved.project);
    writer.field("araArchiveDiagnostics", response.saved.diagnostics);
    writer.end_object();
}

} // namespace

void default_project(CommandContext& call) {
    call.take().answer([] { return project::ProjectLoadEnvelope{project::Project::new_default(), {}, {}}; });
}

// Reads, decodes and migrates a whole document: on the task pool, never holding the command thread.
void load_project(CommandContext& call) {
    call.take(args::required<std::string>("path"), args::optional<std::vector<ProjectMigrationDevice>>("inventory"))
        .answer_on_pool([](const std::string& path,
                           const std::optional<std::vector<ProjectMigrationDevice>>& inventory) {
            return persistence::load_project(path, inventory ? std::span(*inventory)
                                                             : std::span<const ProjectMigrationDevice>());
        });
}

void save_project(CommandContext& call) {
    call.take(args::required<std::string>("path"), args::required<ProjectArgument>("project"),
              args::state<ProjectArchiveCapture>("archiveCapture"), args::state<ProjectSaveGate>("saveGate"))
        .answer([](const std::string& path, const ProjectArgument& sent, ProjectArchiveCapture& capture,
                   ProjectSaveGate& gate) -> std::expected<SaveProjectResponse, std::string> {
            try {
                auto saved = gate.run(path, sent.project, capture);
                if (!saved) return std::unexpected(std::move(saved.error()));
                return SaveProjectResponse{std::move(*saved)};
            } catch (const std::exception& failure) {
                return std::unexpected(std::string("Project save worker failed: ") + failure.what());
            }
        });
}

} // namespace korvanel::ui::commands
