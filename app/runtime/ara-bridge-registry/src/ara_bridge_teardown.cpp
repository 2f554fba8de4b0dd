/*
 * Takes ARA bridges out of service and reports bridge status to the app as compact JSON events. A
 * status is stored in the registry before it is sent, and forgetting sources ends by sending the
 * whole remaining status list.
 */
#include "korvanel/ara_bridge_registry/ara_bridge_teardown.hpp"

#include "daw/core/json_write.hpp"

namespace korvanel::ara_bridge_registry {

void emit_ara_bridge_status(const AppEventEmitter& emit, const AraBridgeRuntimeStatus& status) {
    if (emit) (void)emit(kAraBridgeStatusEvent, daw::core::json::to_compact_json(status));
}

void publish_ara_bridge_status(const AppEventEmitter& emit, AraBridgeRuntimeRegistry& registry,
                               const AraBridgeRuntimeStatus& status) {
    registry.set_status(status);
    emit_ara_bridge_status(emit, status);
}

void reopen_ara_gates(std::span<const DisabledAraTransportGate> gates) {
    for (const DisabledAraTransportGate& disabled : gates) {
        // Gates that were already closed before the disable stay closed.
        if (disabled.was_enabled && disabled.gate) disabled.gate->open();
    }
}

void forget_ara_bridges(AraBridgeRuntimeRegistry& registry, std::span<const AudioSourceId> sources,
                        const MusicalContextUnregister& unregister, const AppEventEmitter& emit) {
    // Only sources that really lost a bridge come back here and are unregistered.
    for (const AudioSourceId source : registry.remove_sources(sources)) {
        if (unregister) unregister(source);
    }
    for (const AraBridgeRuntimeStatus& status : registry.statuses()) emit_ara_bridge_status(emit, status);
}

} // namespace korvanel::ara_bridge_registry
