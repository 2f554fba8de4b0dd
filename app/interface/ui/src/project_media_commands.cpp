/*
 * Connects the media commands of the user interface to the functions in audio_commands that do the
 * work. Each handler declares the arguments and services it needs, and its lambda receives them in
 * the same order and passes them on, along with the application's folders where the work asks for
 * them. The plain collect and the hashing of a candidate are answered from the task pool, the
 * other commands through the ordinary answer. Collecting everything and saving also reports its
 * progress as events and, once saved, opens the codes folder of the new project.
 */
#include "korvanel/ui/project_media_commands.hpp"

#include "path_argument.hpp"

#include "app_folders_of.hpp"
#include "project_codes_folder.hpp"

#include "korvanel/ui/project_argument.hpp"

#include "korvanel/audio_commands/collect_all_save_commands.hpp"
#include "korvanel/audio_commands/media_commands.hpp"
#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/project/audio_file_ref.hpp"

#include "daw/core/json_write.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using project::AudioFileRef;
using Refs = std::vector<AudioFileRef>;

// Shared by the commands that take the same keys, so the name and the required type of an argument
// are spelled once.
constexpr auto refs_argument = args::required<Refs>("refs");
constexpr auto project_path_argument = args::required<AbsolutePath>("projectPath");

// Each copied file reaches the user interface as an event.
class AppCollectProgress final : public project_media::CollectProgressSink {
public:
    explicit AppCollectProgress(shell::AppHandle app) : app_(std::move(app)) {}
    void collect_progress(const project_media::ProjectCollectProgress& progress) override {
        (void)app_.emit(project_media::kProjectCollectProgressEvent, daw::core::json::to_compact_json(progress));
    }

private:
    shell::AppHandle app_;
};

} // namespace

void project_media_scan_missing(CommandContext& call) {
    // The path is optional here, unlike in the shared projectPath argument, so references can be
    // scanned for a project that has no path yet.
    call.take(refs_argument, args::optional<AbsolutePath>("projectPath"), args::app)
        .answer([](const Refs& refs, const std::optional<AbsolutePath>& project_path, const shell::AppHandle& app) {
            return audio_commands::project_media_scan_missing(refs, text_of(project_path), app_folders_of(app));
        });
}

// Copies whole files: on the task pool.
void project_media_collect(CommandContext& call) {
    // The order given to take is the order of the lambda's parameters; change one and the other
    // has to follow.
    call.take(project_path_argument, refs_argument, args::app)
        .answer_on_pool([](const std::string& project_path, const Refs& refs, const shell::AppHandle& app) {
            return audio_commands::project_media_collect(project_path, refs, app_folders_of(app));
        });
}

// Hashes the whole candidate: on the task pool.
void project_media_inspect_relink_candidate(CommandContext& call) {
    call.take(args::required<AudioFileRef>("fileRef"), args::required<AbsolutePath>("path"))
        .answer_on_pool([](const AudioFileRef& file_ref, const std::string& path) {
            return audio_commands::project_media_inspect_relink_candidate(file_ref, path);
        });
}

void recordings_scan_unused(CommandContext& call) {
    call.take(refs_argument, args::app).answer([](const Refs& refs, const shell::AppHandle& app) {
        return audio_commands::recordings_scan_unused(refs, app_folders_of(app));
    });
}

void recordings_delete_files(CommandContext& call) {
    call.take(args::required<std::vector<std::string>>("paths"), args::app)
        .answer([](const std::vector<std::string>& paths, const shell::AppHandle& app) {
            return audio_commands::recordings_delete_files(paths, app_folders_of(app));
        });
}

void project_media_build_collect_plan(CommandContext& call) {
    call.take(project_path_argument, refs_argument, args::app)
        .answer([](const std::string& project_path, const Refs& refs, const shell::AppHandle& app) {
            return audio_commands::project_media_build_collect_plan(project_path, refs, app_folders_of(app));
        });
}

void project_media_search_relink_candidates(CommandContext& call) {
    // Needs no application folders: the search gets the references and the one directory the
    // caller names.
    call.take(refs_argument, args::required<AbsolutePath>("directory"))
        .answer([](const Refs& refs, const std::string& directory) {
            return audio_commands::project_media_search_relink_candidates(refs, directory);
        });
}

void project_media_cancel_collect(CommandContext& call) {
    // The call carries nothing that names a particular collect. The plain collect runs on the task
    // pool, so it does not occupy the command thread that this request needs.
    call.take(args::app).answer([](const shell::AppHandle&) { audio_commands::project_media_cancel_collect(); });
}

void project_media_collect_all_and_save(CommandContext& call) {
    call.take(args::required<AbsolutePath>("targetProjectPath"), args::optional<AbsolutePath>("sourceProjectPath"),
              args::required<ProjectArgument>("project"),
              args::state<persistence::ProjectArchiveCapture>("archiveCapture"),
              args::state<persistence::ProjectSaveGate>("saveGate"), args::app)
        .answer([](const std::string& target, const std::optional<AbsolutePath>& source, const ProjectArgument& sent,
                   persistence::ProjectArchiveCapture& capture, persistence::ProjectSaveGate& gate,
                   const shell::AppHandle& app) {
            // Lives on the stack and is lent to the call below, which must therefore be finished
            // with it when it returns.
            AppCollectProgress progress(app);
            auto saved = audio_commands::project_media_collect_all_and_save(target, text_of(source), sent.project,
                                                                            capture, gate, app_folders_of(app), progress);
            // Only a successful save opens the codes folder, and it is the folder of the target,
            // not of the source. A failed save leaves the application's access as it was, and its
            // error is returned unchanged.
            if (saved) allow_project_codes_dir(app, target);
            return saved;
        });
}

} // namespace korvanel::ui::commands
