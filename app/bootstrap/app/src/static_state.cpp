#include "korvanel/bootstrap/static_state.hpp"

#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/recovery/recovery_session.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"

#include <memory>

namespace korvanel::bootstrap {

shell::AppBuilder& manage_static_state(shell::AppBuilder& builder) {
    auto vst3_host = std::make_shared<daw::plugin_vst3::Vst3Host>();
    return builder.manage(std::make_shared<recovery::RecoverySessionState>())
        .manage(std::move(vst3_host))
        .manage(std::make_shared<BootstrapRuntimeHandles>());
}

} // namespace korvanel::bootstrap
