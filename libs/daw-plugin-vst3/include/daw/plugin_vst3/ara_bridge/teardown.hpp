#pragma once
// The two ordered teardowns of a companion VST3 instance and its ARA session:
// deactivate the companion, take the document graph back (phase 1), destroy
// the document controller (phase 2), destroy the companion, release the
// companion's entry points (phase 3), close the session. A phase that fails
// leaves what the plug-in may still point into quarantined: both owners after
// phase 1 or 2 (the companion is then never destroyed), the session after
// phase 3. Errors are `DestroyFailed` naming the phase; otherwise the
// deactivation's error, else the destroy's result.
//
// Main thread only, with the companion module's operation lock held by the
// caller.

#include "daw/plugin_vst3/ara/session.hpp"
#include "daw/plugin_vst3/ara_bridge/session_token.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

#include <expected>
#include <memory>
#include <string_view>

namespace daw::plugin_vst3 {

// After an initialization step failed; `label` ("ARA bind failure cleanup")
// opens each error text.
std::expected<void, plugin_api::PluginError> teardown_failed_ara_initialization_on_main_thread(
    std::unique_ptr<Vst3PluginInstance> companion, std::unique_ptr<AraPhasedTeardownSession> session,
    std::string_view label);

// A bridge's companion and bound session; each phase and the close check the
// token's thread.
std::expected<void, plugin_api::PluginError> teardown_ara_document_before_companion_on_main_thread(
    std::unique_ptr<plugin_api::PluginInstance> companion, std::unique_ptr<AraMainThreadSessionToken> token);

} // namespace daw::plugin_vst3
