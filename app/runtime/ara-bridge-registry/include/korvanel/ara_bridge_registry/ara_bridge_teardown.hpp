#pragma once
// What every teardown of plug-in instances does with their ARA bridges: the
// gates closed ahead of it are reopened when it is refused; once it goes
// ahead the bridges are forgotten, the engine worker is asked to forget the
// musical context of each one dropped, and every status the registry still
// holds goes out to the user interface as "ara:bridge-status". Senders and
// emitters are callables whose failures are ignored. Any thread but the audio
// thread.

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace korvanel::ara_bridge_registry {

inline constexpr std::string_view kAraBridgeStatusEvent = "ara:bridge-status";

// `AppHandle::emit`'s shape: the event name and its JSON payload.
using AppEventEmitter =
    std::function<std::expected<std::size_t, std::string>(std::string_view name, std::string_view payload_json)>;
// Asks the engine worker to forget one source's musical context.
using MusicalContextUnregister = std::function<void(AudioSourceId source)>;

// Emits one status as "ara:bridge-status" (nothing without an emitter).
void emit_ara_bridge_status(const AppEventEmitter& emit, const AraBridgeRuntimeStatus& status);

// Stores the status in the registry first, so that a user interface asking
// for statuses on the event sees it, then emits it.
void publish_ara_bridge_status(const AppEventEmitter& emit, AraBridgeRuntimeRegistry& registry,
                               const AraBridgeRuntimeStatus& status);

// Opens again each gate that was open before it was closed.
void reopen_ara_gates(std::span<const DisabledAraTransportGate> gates);

// Forgets the live bridges of `sources`, unregisters the musical context of
// each one dropped, in order, then emits every status the registry holds
// (every binding's, not only these), in the registry's order.
void forget_ara_bridges(AraBridgeRuntimeRegistry& registry, std::span<const AudioSourceId> sources,
                        const MusicalContextUnregister& unregister, const AppEventEmitter& emit);

} // namespace korvanel::ara_bridge_registry
