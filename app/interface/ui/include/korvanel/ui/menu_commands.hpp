#pragma once
// The native menu's two commands, each rebuilding the whole menu:
// "set_recent_projects" {items: [{path, label} or [path, label], …]}
// (synchronous, on the command thread; a malformed item or a key given twice
// rejects the call before anything changes) and "set_native_menu_language"
// {language} (answered by the dispatcher on the loop thread). Both answer
// null, or reject with the rebuild's error text.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void set_recent_projects(CommandContext& call);
void set_native_menu_language(CommandContext& call);

} // namespace korvanel::ui::commands
