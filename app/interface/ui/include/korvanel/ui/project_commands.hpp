#pragma once
// The project file commands. Synchronous, on the command thread:
// "default_project" answers a new project in a load envelope (empty routing
// patch, no diagnostics) and cannot fail; "load_project" {path, inventory?}
// opens a project file (128 MiB at most, newer formats refused, older ones
// migrated with the inventory) and answers its envelope or the loader's text.
// A project opened or saved makes its "libs/codes" folder a library root.
// Asynchronous, on the task pool and finished even when the application quits:
// "save_project" {path, project} with the registered capture port
// ("archiveCapture") and save gate ("saveGate") writes the document through
// the gate and answers {"project", "araArchiveDiagnostics"}: the project as
// written and what the ARA capture reported; a save that ends by an exception
// answers "Project save worker failed: {}".

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void default_project(CommandContext& call);
void load_project(CommandContext& call);
void save_project(CommandContext& call);

} // namespace korvanel::ui::commands
