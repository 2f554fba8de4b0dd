#pragma once
// The shared state registered before the application runs, in the fixed order
// commands and workers rely on (recovery sessions, the project save gate, the
// VST3 host, the ARA archive capture port, the MCP bridge state, the runtime
// handles; the other rows join at their places as
// their types appear). The shared `Vst3Host` is created before the first
// registration; a running MCP bridge is stopped among the exit owners. Main
// thread, during start-up.

#include "korvanel/shell/app_builder.hpp"

namespace korvanel::bootstrap {

shell::AppBuilder& manage_static_state(shell::AppBuilder& builder);

} // namespace korvanel::bootstrap
