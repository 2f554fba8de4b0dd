#pragma once
// The adapters of the editor windows over the registered window context
// ("windowRegistry": the window registry with the window host, the header
// bars and the saved rectangles) and `PluginWindowPrefsStore` ("store"):
// "plugin_window_open" {"instanceId"} and "plugin_inline_attach"
// {"instanceId", "x", "y", "width", "height"} (asynchronous: they wait for
// the main thread, and refuse while an engine restart or a project-load
// reset runs), "plugin_window_close" {"instanceId"} (null at once, without
// waiting for the window to go), "plugin_inline_detach" {"instanceId"},
// "plugin_window_set_preferences" {"instanceId", "x", "y", "width",
// "height"}, and the two answered on the loop thread:
// "plugin_window_get_preferences" {"instanceId"} (the rectangle in memory, or
// null) and "plugin_window_set_header_state" {"instanceId", "state"} (posted;
// null at once). None of the last two takes a lock a waiting thread holds.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void plugin_window_open(CommandContext& call);
void plugin_window_close(CommandContext& call);
void plugin_inline_attach(CommandContext& call);
void plugin_inline_detach(CommandContext& call);
void plugin_window_set_preferences(CommandContext& call);
void plugin_window_get_preferences(CommandContext& call);
void plugin_window_set_header_state(CommandContext& call);

} // namespace korvanel::ui::commands
