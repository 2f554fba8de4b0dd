#pragma once
// What a live ARA bridge instance holds of its coordinator thread: the shared
// control state (with the command channel) and the thread. Shutting down hands
// the companion and the view lease to the coordinator, which tears them down
// in order once no editor is left, and never waits for it: the destroying
// thread (the engine's or a control thread) only sends, and a command that
// cannot be sent leaves the companion quarantined. Dropping the owner closes
// the channel and detaches the thread; a coordinator whose channel closed
// without a shutdown quarantines its session and ends. Any thread, one owner
// at a time.

#include "daw/plugin_vst3/ara_bridge/bridge_control.hpp"
#include "daw/plugin_vst3/ara_bridge/view_lease.hpp"

#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

#include <expected>
#include <memory>
#include <thread>

namespace daw::plugin_vst3 {

class AraBridgeWorkerOwner {
public:
    AraBridgeWorkerOwner(std::shared_ptr<AraVst3BridgeControlState> state, std::thread thread) noexcept
        : state_(std::move(state)), thread_(std::move(thread)) {}
    AraBridgeWorkerOwner(AraBridgeWorkerOwner&&) noexcept = default;
    AraBridgeWorkerOwner& operator=(AraBridgeWorkerOwner&&) = delete;
    ~AraBridgeWorkerOwner();

    // Clears running and asks the coordinator to tear `companion` down after
    // `lease` is idle. `DestroyFailed` when the command cannot be sent ("ARA
    // model worker command queue is full; plug-in instance was quarantined",
    // "ARA model worker command channel disconnected; plug-in instance was
    // quarantined"): the companion is then never destroyed or freed.
    static std::expected<void, plugin_api::PluginError> shutdown_detached(
        AraBridgeWorkerOwner owner, std::unique_ptr<plugin_api::PluginInstance> companion,
        std::shared_ptr<AraBridgeViewLease> lease);

private:
    std::shared_ptr<AraVst3BridgeControlState> state_;
    std::thread thread_;
};

} // namespace daw::plugin_vst3
