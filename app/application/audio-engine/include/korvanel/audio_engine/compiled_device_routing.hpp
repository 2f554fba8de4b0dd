#pragma once
// What the last engine configuration resolved about its ports: the
// diagnostics, the reconnect pin of an engine that follows the system
// default, the route of the output device, the output device the
// configuration asked for, the bindings of the ports that resolved and the
// route state of every mapped port, with the wire form of a diagnostic. The
// device routing compiler fills it; the configuration transition adds the pin
// and the requested device. Empty until the first configuration. Plain
// values, copied whole; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/output_port.hpp"
#include "daw/audio_device/audio_device_id.hpp"
#include "daw/audio_graph/device_routing_mapping.hpp"
#include "daw/audio_graph/input_port_table.hpp"
#include "daw/core/json_fields.hpp"
#include "daw/core/port_id.hpp"

namespace korvanel::audio_engine {

namespace json = daw::core::json;

using daw::audio_device::AudioDeviceId;
using daw::core::InputPortId;
using daw::core::OutputPortId;

enum class DeviceRoutingPortKind : std::uint32_t { Output = 0, Input = 1 };

enum class DeviceRoutingReason : std::uint8_t {
    Unmapped = 0,
    DeviceUnavailable = 1,
    LayoutMismatch = 2,
    Disabled = 3,
    OutOfRange = 4,
};

struct DeviceRoutingDiagnostic {
    DeviceRoutingPortKind kind = DeviceRoutingPortKind::Output;
    std::string port_id;
    DeviceRoutingReason reason = DeviceRoutingReason::Unmapped;
    friend bool operator==(const DeviceRoutingDiagnostic&, const DeviceRoutingDiagnostic&) = default;
};

// A resolved route (no reason) or an unavailable one with its reason.
template <typename Target>
struct RouteState {
    Target target;
    std::optional<DeviceRoutingReason> unavailable{};

    [[nodiscard]] bool active() const noexcept { return !unavailable.has_value(); }
    friend bool operator==(const RouteState&, const RouteState&) = default;
};

// Keeps an engine that follows the system default on the device it lost.
struct SystemDefaultReconnectPin {
    AudioDeviceId device_id;                             // the pinned output device
    std::optional<AudioDeviceId> system_default_device_id; // the system default when pinned or last renewed
    friend bool operator==(const SystemDefaultReconnectPin&, const SystemDefaultReconnectPin&) = default;
};

// The output device a configuration asked for: not yet set, the system
// default, or one device.
class RequestedOutputDevice {
public:
    RequestedOutputDevice() = default;
    // None is the system default.
    [[nodiscard]] static RequestedOutputDevice of(std::optional<AudioDeviceId> device) {
        RequestedOutputDevice requested;
        requested.set_ = true;
        requested.device_ = std::move(device);
        return requested;
    }
    [[nodiscard]] bool is_set() const noexcept { return set_; }
    [[nodiscard]] bool is_system_default() const noexcept { return set_ && !device_; }
    // The device named, when one is.
    [[nodiscard]] const std::optional<AudioDeviceId>& device() const noexcept { return device_; }
    friend bool operator==(const RequestedOutputDevice&, const RequestedOutputDevice&) = default;

private:
    bool set_ = false;
    std::optional<AudioDeviceId> device_;
};

struct CompiledDeviceRouting {
    std::vector<DeviceRoutingDiagnostic> diagnostics;
    std::optional<SystemDefaultReconnectPin> system_default_reconnect_pin;
    std::optional<RouteState<AudioDeviceId>> output_device_route;
    RequestedOutputDevice requested_output_device;
    std::map<OutputPortId, daw::audio_api::OutputPortBinding> output_bindings;
    std::map<InputPortId, daw::audio_graph::InputPortBinding> input_bindings;
    std::map<OutputPortId, RouteState<daw::audio_graph::OutputPortDeviceMapping>> output_route_states;
    std::map<InputPortId, RouteState<daw::audio_graph::InputPortDeviceMapping>> input_route_states;

    // False when any input route is unavailable or any diagnostic is about an
    // input port; true otherwise, also without input ports.
    [[nodiscard]] bool input_routes_are_available() const noexcept;
};

// {"portKind", "portId", "reason"}
struct AudioRoutingDiagnosticDto {
    std::string port_kind; // "output" or "input"
    std::string port_id;
    std::string reason; // "unmapped", "deviceUnavailable", "layoutMismatch", "disabled", "outOfRange"
    friend bool operator==(const AudioRoutingDiagnosticDto&, const AudioRoutingDiagnosticDto&) = default;
};

[[nodiscard]] AudioRoutingDiagnosticDto diagnostic_dto(DeviceRoutingDiagnostic diagnostic);

constexpr auto json_fields(json::Tag<AudioRoutingDiagnosticDto>) {
    return json::fields<AudioRoutingDiagnosticDto>("struct AudioRoutingDiagnosticDto",
                                                   json::required("portKind", &AudioRoutingDiagnosticDto::port_kind),
                                                   json::required("portId", &AudioRoutingDiagnosticDto::port_id),
                                                   json::required("reason", &AudioRoutingDiagnosticDto::reason));
}

} // namespace korvanel::audio_engine
