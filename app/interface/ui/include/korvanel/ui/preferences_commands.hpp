#pragma once
// The user interface's preferences file, "preferences.json" in the
// application data folder, stored verbatim. Synchronous, on the command
// thread, so saves never overlap: "preferences_load" answers the text or null
// when there is no file; "preferences_save" {json} replaces the file
// crash-safely. A data folder that cannot be resolved gives
// "resolve app data dir: {}"; the file errors are those of
// `persistence::load_preferences` and `persistence::save_to_path`.

#include "korvanel/ui/command_context.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::ui {

// The file's path; the folder is not created here.
[[nodiscard]] std::expected<std::filesystem::path, std::string> preferences_path(const shell::AppHandle& app);

namespace commands {

void preferences_load(CommandContext& call);
void preferences_save(CommandContext& call);

} // namespace commands
} // namespace korvanel::ui
