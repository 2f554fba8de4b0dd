#pragma once
// "ara_bridge_configure_project" {"project"}: hands the project's ARA
// bindings to the registered `AraBridgeRuntimeRegistry` ("araRegistry") with
// `AudioEngineState` ("audio"), `PluginInstanceMap` ("instanceMap") and the
// engine worker ("dawEngine"), emits one "ara:bridge-status" per status and
// answers the statuses in project order. The configuration waits for the
// plug-in runtime's locks and decides how later creations bind, so it runs on
// the plug-in operations lane in the order sent and answers from there; a
// project that cannot be read is refused before anything runs.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void ara_bridge_configure_project(CommandContext& call);

} // namespace korvanel::ui::commands
