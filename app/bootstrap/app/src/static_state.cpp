#include "korvanel/bootstrap/static_state.hpp"

#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/mcp/mcp_bridge_state.hpp"
#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/recovery/recovery_session.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"

#include <memory>

namespace korvanel::bootstrap {

shell::AppBuilder& manage_static_state(shell::AppBuilder& builder) {
    auto vst3_host = std::make_shared<daw::plugin_vst3::Vst3Host>();
    auto mcp_bridge = std::make_shared<mcp::McpBridgeState>();
    // A running bridge's threads emit through the application: stopped at exit,
    // which also removes its descriptor file.
    builder.handle().add_exit_owner([mcp_bridge] { (void)mcp_bridge->stop(); });
    return builder.manage(std::make_shared<recovery::RecoverySessionState>())
        .manage(std::make_shared<persistence::ProjectSaveGate>())
        .manage(std::move(vst3_host))
        // No ARA runtime runs in this build: saves keep the stored archives.
        .manage<persistence::ProjectArchiveCapture>(std::make_shared<persistence::InactiveAraArchiveCapture>())
        .manage(std::move(mcp_bridge))
        .manage(std::make_shared<BootstrapRuntimeHandles>());
}

} // namespace korvanel::bootstrap
