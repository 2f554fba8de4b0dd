#pragma once
// The project installation and engine-synchronised transport commands over
// the registered `engine_worker::Engine` ("engine"). "transport_set_project"
// {"project"} queues the project's id as the autosave target, then the
// project's installation, and answers once both are queued.
// "transport_load_project_and_seek" {"project", "positionBeats",
// "autosaveEnabled"} queues the autosave target (the id, or "" to turn
// autosave off) and then the load-and-seek with a completion; "transport_stop"
// queues a stop with a completion. Both answer null once the worker has run
// the cycle that applied their command, or reject with "engine worker
// disconnected before command completion". The wait holds no thread: the
// worker's completion answers the call. A failed send rejects with its text and
// sends nothing after it.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void transport_set_project(CommandContext& call);
void transport_load_project_and_seek(CommandContext& call);
void transport_stop(CommandContext& call);

} // namespace korvanel::ui::commands
