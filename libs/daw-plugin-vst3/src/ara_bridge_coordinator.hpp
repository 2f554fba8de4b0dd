#pragma once
// The coordinator thread of one ARA bridge ("ara-model"): every 5 ms it hands
// the plug-in's playback requests to the transport and applies the newest
// musical context on the main thread; it stores archives on request and, on
// shutdown, waits for the editors and tears the companion and the session down
// in order. It is the only code that uses the session after instantiation.

#include "daw/plugin_vst3/ara_bridge/bounded_channel.hpp"
#include "daw/plugin_vst3/ara_bridge/bridge_control.hpp"
#include "daw/plugin_vst3/ara_bridge/session_token.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/plugin_vst3/vst3_module.hpp"

#include "daw/plugin_api/plugin_transport_request.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace daw::plugin_vst3 {

// How long the coordinator waits for a command between two pump ticks.
inline constexpr std::chrono::milliseconds kAraCoordinatorTick{5};

struct AraCoordinatorStart {
    ChannelReceiver<AraBridgeWorkerCommand> commands;
    std::shared_ptr<AraVst3BridgeControlState> state;
    std::shared_ptr<AraSessionTokenSlot> token_slot;
    Vst3Host host;
    std::shared_ptr<Vst3Module> module; // the companion's
    std::shared_ptr<plugin_api::PluginTransportRequestSink> transport_sink;
};

// Starts the thread; throws `std::system_error` when it cannot be started
// (everything given is then dropped, the token slot's content left in it).
[[nodiscard]] std::thread start_ara_coordinator(AraCoordinatorStart start);

} // namespace daw::plugin_vst3
