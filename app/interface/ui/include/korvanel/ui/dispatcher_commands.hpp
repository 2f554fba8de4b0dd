#pragma once
// The commands the dispatcher answers itself, on the loop thread:
// "ensure_dir" {path} creates a folder with its parents (null, or the system's
// text); "file_metadata" {path} answers {"mtimeMs", "size"} of the file or
// folder, following links (or the system's text).

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void ensure_dir(CommandContext& call);
void file_metadata(CommandContext& call);

} // namespace korvanel::ui::commands
