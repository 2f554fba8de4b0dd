#pragma once
// The run callback of the application: on the exit event (once, main thread)
// it cancels the export under way (and any begun later), holds the plug-in
// retirement queue (its items wait for the audio engine's exit owner), closes
// the editor windows and releases the plug-ins' view factories, stops the
// workers held by `BootstrapRuntimeHandles`, then the engine worker; every
// other event is ignored. Then the task pool stops, and what outlives both
// (the audio engine's stream with the plug-ins and their ARA bridges, the
// bridge, the command thread) stops among the exit owners.

#include "korvanel/shell/app_builder.hpp"

namespace korvanel::bootstrap {

void on_run_event(const shell::AppHandle& app, shell::RunEvent event);

} // namespace korvanel::bootstrap
