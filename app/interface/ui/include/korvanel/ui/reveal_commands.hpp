#pragma once
// "reveal_in_finder" {path}: shows the file in the desktop's file manager and
// answers null once that is under way, for a path that does not exist too;
// only a file manager that cannot be started rejects, with the system's
// text. The bus call and the start run on the task pool, so the command
// thread never waits for the desktop, and a started process is reaped there.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void reveal_in_finder(CommandContext& call);

} // namespace korvanel::ui::commands
