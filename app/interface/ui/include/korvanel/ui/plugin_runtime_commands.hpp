#pragma once
// The asynchronous teardowns of the plug-in runtime over the registered
// application state (the keys in `plugin_state_arguments.hpp`, the main-thread
// retirement queue as "retirement"): "plugin_instance_remove" {"instanceId"}
// takes one instance off its track or bus; "plugin_runtime_reset_for_project_load"
// {"args": {"audioTrackIds", "trackIds"}} empties the plug-in runtime before a
// project is installed; "destroy_track_runtime_owner" {"args": {"trackId",
// "trackKind"}} removes all a deleted track held. Each waits for the main
// thread and runs as a task of the pool; it answers null or the body's text.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void plugin_instance_remove(CommandContext& call);
void plugin_runtime_reset_for_project_load(CommandContext& call);
void destroy_track_runtime_owner(CommandContext& call);

} // namespace korvanel::ui::commands
