#pragma once
// The run callback of the application: on the exit event (once, main thread)
// it stops the workers held by `BootstrapRuntimeHandles`; every other event is
// ignored. Threads that outlive it (engine, bridge) stop as exit owners.

#include "korvanel/shell/app_builder.hpp"

namespace korvanel::bootstrap {

void on_run_event(const shell::AppHandle& app, shell::RunEvent event);

} // namespace korvanel::bootstrap
