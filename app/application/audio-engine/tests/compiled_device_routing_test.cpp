/*
 * Checks how a compiled device routing tells of its problems. One test turns diagnostics into
 * their wire strings, the other asks whether the inputs can be used, an answer that draws on both
 * the input route states and the diagnostics of kind Input.
 */
#include "korvanel/audio_engine/compiled_device_routing.hpp"

#include <gtest/gtest.h>

namespace korvanel::audio_engine {
namespace {

using daw::audio_graph::InputPortDeviceMapping;
using InputRoute = RouteState<InputPortDeviceMapping>;

TEST(DiagnosticDto, GivesThePortKindAndTheReasonInWireSpelling) {
    struct Case {
        DeviceRoutingPortKind kind;
        DeviceRoutingReason reason;
        const char* port_kind;
        const char* wire_reason;
    };
    // The rows cover five reasons and alternate the port kind; the port id has to come through
    // unchanged.
    const Case cases[] = {
        {DeviceRoutingPortKind::Output, DeviceRoutingReason::Unmapped, "output", "unmapped"},
        {DeviceRoutingPortKind::Input, DeviceRoutingReason::DeviceUnavailable, "input", "deviceUnavailable"},
        {DeviceRoutingPortKind::Output, DeviceRoutingReason::LayoutMismatch, "output", "layoutMismatch"},
        {DeviceRoutingPortKind::Input, DeviceRoutingReason::Disabled, "input", "disabled"},
        {DeviceRoutingPortKind::Output, DeviceRoutingReason::OutOfRange, "output", "outOfRange"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diagnostic_dto({c.kind, "port-7", c.reason}),
                  (AudioRoutingDiagnosticDto{c.port_kind, "port-7", c.wire_reason}));
    }
}

TEST(CompiledDeviceRouting, InputRoutesAreAvailableOnlyWithoutAnInputProblem) {
    CompiledDeviceRouting routing;
    EXPECT_TRUE(routing.input_routes_are_available()); // no input ports at all

    routing.input_route_states.emplace(InputPortId{"in-1"}, InputRoute{{AudioDeviceId{"mic"}, 0, 1}});
    routing.diagnostics.push_back({DeviceRoutingPortKind::Output, "out-1", DeviceRoutingReason::Unmapped});
    EXPECT_TRUE(routing.input_routes_are_available()); // an output problem does not count

    // This copy gets a failed route state but no input diagnostic, so the state alone has to turn
    // the answer to false.
    CompiledDeviceRouting down = routing;
    down.input_route_states.emplace(InputPortId{"in-2"},
                                   InputRoute{{AudioDeviceId{"mic"}, 4, 20}, DeviceRoutingReason::OutOfRange});
    EXPECT_FALSE(down.input_routes_are_available());

    // Copied from `routing` and not from `down`, so the failed "in-2" is absent and the diagnostic
    // alone decides.
    CompiledDeviceRouting unmapped = routing; // an unmapped input has a diagnostic but no route state
    unmapped.diagnostics.push_back({DeviceRoutingPortKind::Input, "in-3", DeviceRoutingReason::Unmapped});
    EXPECT_FALSE(unmapped.input_routes_are_available());
}

} // namespace
} // namespace korvanel::audio_engine
