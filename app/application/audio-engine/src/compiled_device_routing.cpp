/*
 * Answers questions about a finished device routing: whether its inputs can be used, and how a
 * diagnostic reads for callers.
 */
#include "korvanel/audio_engine/compiled_device_routing.hpp"

#include <algorithm>
#include <array>

namespace korvanel::audio_engine {

// Both lists are needed: an unmapped port has a diagnostic but no route state. Output trouble does
// not count, and a routing without inputs is available.
bool CompiledDeviceRouting::input_routes_are_available() const noexcept {
    const bool route_down = std::ranges::any_of(input_route_states, [](const auto& entry) { return !entry.second.active(); });
    const bool input_diagnostic = std::ranges::any_of(
        diagnostics, [](const DeviceRoutingDiagnostic& d) { return d.kind == DeviceRoutingPortKind::Input; });
    return !route_down && !input_diagnostic;
}

// The reason's number picks the word, so the list must keep the order of the enum; a number past
// the fifth makes `at` throw `std::out_of_range`.
AudioRoutingDiagnosticDto diagnostic_dto(DeviceRoutingDiagnostic diagnostic) {
    static constexpr std::array<std::string_view, 5> kReasons{"unmapped", "deviceUnavailable", "layoutMismatch",
                                                              "disabled", "outOfRange"};
    return AudioRoutingDiagnosticDto{
        diagnostic.kind == DeviceRoutingPortKind::Input ? "input" : "output",
        std::move(diagnostic.port_id),
        std::string(kReasons.at(static_cast<std::size_t>(diagnostic.reason))),
    };
}

} // namespace korvanel::audio_engine
