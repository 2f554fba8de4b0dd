#pragma once
// Playback requests a plug-in makes of the application's transport, and the
// sink they are submitted to. The sink is shared and called from whichever
// thread observes the request; it fails with a text (for the engine's sink,
// "sending on a closed channel" once the engine has stopped).

#include <expected>
#include <string>
#include <variant>

namespace daw::plugin_api {

struct StartPlayback {
    friend bool operator==(const StartPlayback&, const StartPlayback&) = default;
};
struct StopPlayback {
    friend bool operator==(const StopPlayback&, const StopPlayback&) = default;
};
struct Locate {
    double seconds = 0.0;
    friend bool operator==(const Locate&, const Locate&) = default;
};
struct SetCycleRange {
    double start_seconds = 0.0;
    double length_seconds = 0.0;
    friend bool operator==(const SetCycleRange&, const SetCycleRange&) = default;
};
struct EnableCycle {
    bool enabled = false;
    friend bool operator==(const EnableCycle&, const EnableCycle&) = default;
};
using PluginTransportRequest = std::variant<StartPlayback, StopPlayback, Locate, SetCycleRange, EnableCycle>;

class PluginTransportRequestSink {
public:
    virtual ~PluginTransportRequestSink() = default;
    virtual std::expected<void, std::string> submit_transport_request(const PluginTransportRequest& request) = 0;
};

} // namespace daw::plugin_api
