#include "korvanel/ui/project_commands.hpp"

#include "korvanel/ui/project_argument.hpp"

#include "path_argument.hpp"
#include "project_codes_folder.hpp"

#include "korvanel/persistence/project_files.hpp"
#include "korvanel/persistence/project_save_gate.hpp"

#include "daw/core/json_compact_layout.hpp"
#include "daw/core/utf8_text.hpp"

#include <exception>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using persistence::ManualSaveResult;
using persistence::ProjectArchiveCapture;
using persistence::ProjectSaveGate;
using project::ProjectMigrationDevice;

std::expected<ManualSaveResult, std::string> run_save(const std::string& path, project::Project project,
                                                      ProjectArchiveCapture& capture, ProjectSaveGate& gate) {
    try {
        return gate.run(path, std::move(project), capture);
    } catch (const std::exception& failure) {
        return std::unexpected(std::string("Project save worker failed: ") + failure.what());
    }
}

// The `SaveProjectResponse` {"project", "araArchiveDiagnostics"} as compact
// JSON. The project is the document's text in the compact layout: the file
// holds the project as the JSON writer writes it (pretty, or compact when only
// that fits), so this is the project's compact JSON without writing it twice.
std::string save_project_response(const ManualSaveResult& saved) {
    std::string answer = R"({"project":)";
    json::append_compact_layout(answer, saved.document);
    answer += R"(,"araArchiveDiagnostics":)";
    answer += json::to_compact_json(saved.diagnostics);
    answer += '}';
    return answer;
}

} // namespace

void default_project(CommandContext& call) {
    call.take().answer([] { return project::ProjectLoadEnvelope{project::Project::new_default(), {}, {}}; });
}

// Reads, decodes and migrates a whole document: on the task pool, never holding the command thread.
void load_project(CommandContext& call) {
    call.take(args::required<AbsolutePath>("path"), args::optional<std::vector<ProjectMigrationDevice>>("inventory"),
              args::app)
        .answer_on_pool([](const std::string& path, const std::optional<std::vector<ProjectMigrationDevice>>& inventory,
                           const shell::AppHandle& app) {
            auto loaded = persistence::load_project(
                path, inventory ? std::span(*inventory) : std::span<const ProjectMigrationDevice>());
            if (!loaded) {
                return std::expected<project::ProjectLoadEnvelope, std::string>(
                    std::unexpect, "load project " + daw::core::lossy_utf8(path) + ": " + loaded.error());
            }
            allow_project_codes_dir(app, path);
            return loaded;
        });
}

// The project sent is the copy the capture works on; the written project and
// its document are freed after the answer has gone.
void save_project(CommandContext& call) {
    call.take(args::required<AbsolutePath>("path"), args::required<ProjectArgument>("project"),
              args::state<ProjectArchiveCapture>("archiveCapture"), args::state<ProjectSaveGate>("saveGate"), args::app)
        .answer_later([](shell::CommandReply reply, const std::string& path, ProjectArgument sent,
                         ProjectArchiveCapture& capture, ProjectSaveGate& gate, const shell::AppHandle& app) {
            const auto saved = run_save(path, std::move(sent.project), capture, gate);
            if (!saved) return reply.reject_text(saved.error());
            allow_project_codes_dir(app, path);
            reply.resolve(save_project_response(*saved));
        });
}

} // namespace korvanel::ui::commands
