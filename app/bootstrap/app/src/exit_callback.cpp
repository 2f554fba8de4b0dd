#include "korvanel/bootstrap/exit_callback.hpp"

#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"

namespace korvanel::bootstrap {

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
    if (event != shell::RunEvent::Exit) return;
    app.state<BootstrapRuntimeHandles>().shutdown();
}

} // namespace korvanel::bootstrap
