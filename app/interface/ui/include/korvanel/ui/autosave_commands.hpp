#pragma once
// The autosave folder ("autosave" in the application data folder, created on
// every call; the resolver's text, or the system's text alone, when that
// fails) and the autosave commands, synchronous, taken in turn on the command
// thread: "list_autosaves" (the entries) and "load_autosave" {projectId,
// inventory?} (the load envelope of the newest recoverable generation), which
// decode whole documents, run their bodies on the task pool; "discard_autosave"
// {projectId}, "autosave_mark_clean_shutdown" {projectId} (null) and
// "autosave_configure" {intervalSeconds, retention}, which stores both clamped
// settings only when both arguments were read. Store errors are passed on.

#include "korvanel/ui/command_context.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::ui {

[[nodiscard]] std::expected<std::filesystem::path, std::string> autosave_dir(const shell::AppHandle& app);

namespace commands {

void list_autosaves(CommandContext& call);
void load_autosave(CommandContext& call);
void discard_autosave(CommandContext& call);
void autosave_mark_clean_shutdown(CommandContext& call);
void autosave_configure(CommandContext& call);

} // namespace commands
} // namespace korvanel::ui
