#pragma once
// What the last engine configuration resolved about its ports, as far as the
// engine state and its status readings need it: the diagnostics, the route of
// the output device and the route state of each input port, with the wire
// form of a diagnostic. The device routing compiler fills it; until it runs
// the value is empty. Plain values, any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_device/audio_device_id.hpp"
#include "daw/core/json_fields.hpp"

namespace korvanel::audio_engine {

namespace json = daw::core::json;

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

struct CompiledDeviceRouting {
    std::vector<DeviceRoutingDiagnostic> diagnostics;
    std::optional<RouteState<daw::audio_device::AudioDeviceId>> output_device_route;
    // Per input port id; the mapping itself lives with the compiler.
    std::map<std::string, RouteState<std::string>, std::less<>> input_route_states;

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
