#pragma once
// What instantiating a plug-in as an ARA bridge gives
// (`Vst3Host::instantiate_ara_bridge_with_archive`): whether ARA came up and
// why not, what happened to the stored archive, and a working instance either
// way: the bridge with its control, or a plain instance of the same plug-in
// without one; and what a caller needs to ask for one (with vst3_host.hpp).
// Plain values, any thread.

#include "daw/plugin_vst3/ara/archive.hpp"
#include "daw/plugin_vst3/ara/document_spec.hpp"
#include "daw/plugin_vst3/ara/probe_report.hpp"
#include "daw/plugin_vst3/ara_bridge/bridge_control.hpp"

#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_api/plugin_transport_request.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace daw::plugin_vst3 {

// The outcomes, in declaration order.
namespace ara_bridge_outcome {
struct Bridged { // the session is bound and its model assigned
    AraVst3ProbeReport report;
};
struct Unsupported { // the companion offers no ARA entry point; no session was opened
    AraVst3ProbeReport report;
};
struct BindFailed { // binding the plug-in extension with the roles failed
    AraVst3ProbeReport report;
};
struct Failed { // any other failure
    std::string message;
    std::optional<AraVst3ProbeReport> report;
};
} // namespace ara_bridge_outcome

using AraVst3BridgeOutcome = std::variant<ara_bridge_outcome::Bridged, ara_bridge_outcome::Unsupported,
                                          ara_bridge_outcome::BindFailed, ara_bridge_outcome::Failed>;

struct AraVst3BridgeInstantiation {
    AraArchiveRestoreOutcome restore;
    AraVst3BridgeOutcome outcome;
    // An `AraBridgeOwnedPluginInstance` when bridged, else a plain instance
    // whose lifecycle runs on the main thread.
    std::unique_ptr<plugin_api::PluginInstance> instance;
    // Present exactly when the instance is the bridge.
    std::optional<AraVst3BridgeControl> control;
};

} // namespace daw::plugin_vst3
