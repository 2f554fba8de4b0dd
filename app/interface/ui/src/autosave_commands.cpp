/*
 * Locates the autosave folder and runs the autosave commands on it. The folder commands go through
 * in_autosave_dir, which resolves and creates the folder on each call, so a failure there becomes
 * the command's answer and the store is not reached. Listing and loading run on the task pool,
 * while discarding and marking a clean shutdown use the plain answer path. Configuring needs no
 * folder and only passes two numbers to the recovery settings.
 */
#include "korvanel/ui/autosave_commands.hpp"

#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/system_error_text.hpp"
#include "korvanel/recovery/autosave_settings.hpp"

#include <system_error>
#include <vector>

namespace korvanel::ui {

std::expected<std::filesystem::path, std::string> autosave_dir(const shell::AppHandle& app) {
    auto folder = app.app_data_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto path = *folder / "autosave";
    std::error_code failed;
    // An existing folder is no error for create_directories, so this can run before every folder
    // command, including the first one ever. The error_code overload reports a file system failure
    // by value instead of throwing.
    std::filesystem::create_directories(path, failed);
    if (failed) return std::unexpected(persistence::system_error_text(failed.value()));
    return path;
}

namespace commands {
namespace {

using project::ProjectMigrationDevice;

// Runs `operation` on the autosave folder, or answers why there is none.
template <typename Operation>
auto in_autosave_dir(const shell::AppHandle& app, Operation&& operation)
    -> decltype(operation(std::filesystem::path())) {
    // The operation must return a std::expected whose error can be built from a string, since its
    // return type also carries the folder error.
    auto folder = autosave_dir(app);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return operation(*folder);
}

constexpr auto project_id = args::required<std::string>("projectId");

} // namespace

// Both read and decode every recoverable generation they look at: on the task
// pool, never holding the command thread.
void list_autosaves(CommandContext& call) {
    call.take(args::app).answer_on_pool([](const shell::AppHandle& app) {
        return in_autosave_dir(app, [](const std::filesystem::path& folder) {
            return persistence::list_autosaves(folder);
        });
    });
}

void load_autosave(CommandContext& call) {
    call.take(args::app, project_id, args::optional<std::vector<ProjectMigrationDevice>>("inventory"))
        .answer_on_pool([](const shell::AppHandle& app, const std::string& id,
                           const std::optional<std::vector<ProjectMigrationDevice>>& inventory) {
            return in_autosave_dir(app, [&](const std::filesystem::path& folder) {
                // An absent inventory and an empty one look the same to the store: both arrive as
                // an empty span. The span borrows the argument's vector, so it is valid only
                // during this call.
                return persistence::load_autosave(folder, id,
                                                  inventory ? std::span(*inventory)
                                                            : std::span<const ProjectMigrationDevice>());
            });
        });
}

void discard_autosave(CommandContext& call) {
    call.take(args::app, project_id).answer([](const shell::AppHandle& app, const std::string& id) {
        return in_autosave_dir(app, [&](const std::filesystem::path& folder) {
            return persistence::discard_autosave(folder, id);
        });
    });
}

void autosave_mark_clean_shutdown(CommandContext& call) {
    call.take(args::app, project_id).answer([](const shell::AppHandle& app, const std::string& id) {
        return in_autosave_dir(app, [&](const std::filesystem::path& folder) {
            return persistence::mark_clean_shutdown(folder, id);
        });
    });
}

void autosave_configure(CommandContext& call) {
    call.take(args::required<std::uint64_t>("intervalSeconds"), args::required<std::uint64_t>("retention"))
        .answer([](std::uint64_t interval, std::uint64_t retention) { recovery::configure_autosave(interval, retention); });
}

} // namespace commands
} // namespace korvanel::ui
