#include "korvanel/bootstrap/exit_callback.hpp"

#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/engine_worker/engine.hpp"

namespace korvanel::bootstrap {

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    // Everything that emits through the event sink or touches plug-ins stops
    // before the engine worker, which owns the playback session.
    app.state<BootstrapRuntimeHandles>().shutdown();
    app.state<engine_worker::Engine>().shutdown();
}

} // namespace korvanel::bootstrap
