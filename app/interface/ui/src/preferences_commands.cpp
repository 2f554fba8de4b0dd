/*
 * Loads and saves the preferences as plain text in one file under the application's data folder.
 * Both commands find it through preferences_path, so they agree on the place and stop before any
 * file access when the folder cannot be resolved.
 */
#include "korvanel/ui/preferences_commands.hpp"

#include "korvanel/persistence/preferences_file.hpp"

namespace korvanel::ui {

std::expected<std::filesystem::path, std::string> preferences_path(const shell::AppHandle& app) {
    auto folder = app.app_data_dir();
    // The prefix tells the caller that finding the folder failed, not reading or writing the file.
    if (!folder) return std::unexpected("resolve app data dir: " + folder.error());
    return *folder / persistence::preferences_file_name;
}

namespace commands {

void preferences_load(CommandContext& call) {
    call.take(args::app).answer(
        [](const shell::AppHandle& app) -> std::expected<std::optional<std::string>, std::string> {
            auto path = preferences_path(app);
            if (!path) return std::unexpected(std::move(path.error()));
            return persistence::load_preferences(*path);
        });
}

void preferences_save(CommandContext& call) {
    call.take(args::app, args::required<std::string>("json"))
        .answer([](const shell::AppHandle& app, const std::string& text) -> std::expected<void, std::string> {
            auto path = preferences_path(app);
            if (!path) return std::unexpected(std::move(path.error()));
            // The text is written as sent, with no check here that it is JSON.
            return persistence::save_to_path(*path, text);
        });
}

} // namespace commands
} // namespace korvanel::ui
