// The device routing compiler over a small inventory: an 8-channel card, a
// one-channel device, a second 8-channel card and a 4-channel input, with
// some endpoints and input channels enabled.

#include "korvanel/audio_engine/device_routing_compiler.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvanel::audio_engine {
namespace {

using daw::audio_api::AudioPortLayout;
using daw::audio_api::PhysicalOutputEndpoint;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::AudioDeviceInfo;
using daw::audio_graph::AudioDeviceInventory;
using daw::audio_graph::DeviceDefaultOutput;
using daw::audio_graph::DeviceEndpointAllowlist;
using daw::audio_graph::DeviceRoutingMapping;
using daw::audio_graph::ExplicitOutput;
using daw::audio_graph::InputPortDeviceMapping;
using daw::audio_graph::InputPortLayout;
using daw::audio_graph::InputPortLayoutKind;
using daw::audio_graph::OutputPortDeviceMapping;
using daw::audio_graph::PhysicalInputEndpoint;
using Reason = DeviceRoutingReason;
using LayoutKind = AudioPortLayout::Kind;

const AudioDeviceId kCard{"card"};
const AudioDeviceId kOther{"other"};
const AudioDeviceId kMonoDevice{"mono-device"};
const AudioDeviceId kMic{"mic"};
// Left out of the inventory, so a mapping that names it meets a device that is not listed.
const AudioDeviceId kGone{"gone"};

// The two numbers of a device are its default and its largest channel count. The tests lean on the
// larger one: the microphone defaults to 2 channels, yet a mapping to its channel 3 is bound.
AudioDeviceInventory inventory() {
    const std::vector<AudioDeviceInfo> devices{
        {kCard, "Card", 2, 8, AudioDeviceDirection::Output, true},
        {kOther, "Other", 2, 8, AudioDeviceDirection::Output, false},
        {kMonoDevice, "Mono", 1, 1, AudioDeviceDirection::Output, false},
        {kMic, "Mic", 2, 4, AudioDeviceDirection::Input, true},
    };
    return AudioDeviceInventory(devices);
}

// Both cards get the same endpoints and the microphone all four of its channels. The one-channel
// device gets no entry, which is what the case of a device without one relies on.
DeviceEndpointAllowlist allowlist() {
    DeviceEndpointAllowlist allow;
    for (const AudioDeviceId& device : {kCard, kOther}) {
        for (std::uint16_t c = 0; c < 8; ++c) allow.outputs[device].insert(PhysicalOutputEndpoint::channel(c));
        // Enables neighbouring pairs with the lower channel first, (0, 1) up to (6, 7). The
        // swapped pairs (1, 0) and (7, 6) stay disabled, and later cases depend on that.
        for (std::uint16_t c = 0; c + 1 < 8; ++c) {
            allow.outputs[device].insert(PhysicalOutputEndpoint::stereo_pair(c, c + 1));
        }
        // Both pairs are unusable on an 8-channel card: one names channel 3 twice, the other
        // reaches channel 9. They are enabled here so that the allowlist cannot be what refuses
        // them and the range checks have to.
        allow.outputs[device].insert(PhysicalOutputEndpoint::stereo_pair(3, 3));
        allow.outputs[device].insert(PhysicalOutputEndpoint::stereo_pair(6, 9));
    }
    allow.inputs[kMic] = {0, 1, 2, 3};
    return allow;
}

// The name is built from the id, so port "p" is called "Port p", which the expected binding
// repeats. `channels` is given for discrete ports only.
OutputPortDescriptor output_port(const char* id, LayoutKind kind, std::uint16_t channels = 0) {
    return {OutputPortId{id}, std::string("Port ") + id, AudioPortLayout{kind, channels}};
}

ExplicitOutput on(const AudioDeviceId& device, PhysicalOutputEndpoint endpoint) { return {device, endpoint}; }

// One output port, its mapping and the expected outcome. `endpoint` and `fold` are compared only
// when `reason` is empty, so the rows that fail leave them out.
struct OutputCase {
    const char* what;
    LayoutKind layout;
    OutputPortDeviceMapping mapping;
    // The output device that is open and the number of channels it was opened with; empty when
    // none is open.
    std::optional<ActiveOutputDevice> active;
    std::optional<Reason> reason; // none: bound
    PhysicalOutputEndpoint endpoint{};
    bool fold = false;
};

// Each row is compiled alone with a single port "p", so a row yields either one binding and no
// diagnostic, or one diagnostic and no binding.
TEST(DeviceRoutingCompiler, ResolvesEachOutputPortOrSaysWhyNot) {
    const auto mono = PhysicalOutputEndpoint::channel;
    const auto pair = PhysicalOutputEndpoint::stereo_pair;
    // The same card opened at two widths. Its pair (2, 3) binds when 8 channels are open and is
    // out of range when only 2 are, although the device itself has 8.
    const ActiveOutputDevice card8{kCard, 8};
    const ActiveOutputDevice card2{kCard, 2};
    // A row that expects a failure is set up so that one rule decides. Pair (6, 9) is enabled and
    // fits the 16 channels opened, so only the card's own 8 refuse it; the unlisted device is
    // open, so only the inventory refuses it. The default output is not held to the allowlist: on
    // the one-channel device it binds channel 0, while an explicit mapping to the same channel is
    // Disabled. A stereo port may fold onto one channel, but a mono port does not spread over a
    // pair.
    const OutputCase cases[] = {
        {"stereo on an enabled pair", LayoutKind::Stereo, on(kCard, pair(2, 3)), card8, {}, pair(2, 3)},
        {"mono on an enabled channel", LayoutKind::Mono, on(kCard, mono(5)), card8, {}, mono(5)},
        {"stereo folded onto one channel", LayoutKind::Stereo, on(kCard, mono(2)), card8, {}, mono(2), true},
        {"a pair with one channel twice", LayoutKind::Stereo, on(kCard, pair(3, 3)), card8, Reason::OutOfRange},
        {"mono port on a pair", LayoutKind::Mono, on(kCard, pair(0, 1)), card8, Reason::LayoutMismatch},
        {"discrete port never fits", LayoutKind::Discrete, on(kCard, mono(0)), card8, Reason::LayoutMismatch},
        {"beyond the channels opened", LayoutKind::Stereo, on(kCard, pair(2, 3)), card2, Reason::OutOfRange},
        {"beyond the device", LayoutKind::Stereo, on(kCard, pair(6, 9)), ActiveOutputDevice{kCard, 16}, Reason::OutOfRange},
        {"present and enabled, but not the device open", LayoutKind::Stereo, on(kOther, pair(0, 1)), card8,
         Reason::DeviceUnavailable},
        {"no device open", LayoutKind::Stereo, on(kCard, pair(0, 1)), std::nullopt, Reason::DeviceUnavailable},
        {"device not listed", LayoutKind::Mono, on(kGone, mono(0)), ActiveOutputDevice{kGone, 2}, Reason::DeviceUnavailable},
        {"device without an allowlist entry", LayoutKind::Mono, on(kMonoDevice, mono(0)), ActiveOutputDevice{kMonoDevice, 1},
         Reason::Disabled},
        {"endpoint not enabled", LayoutKind::Stereo, on(kCard, pair(1, 0)), card8, Reason::Disabled},
        {"default: stereo on a stereo stream", LayoutKind::Stereo, DeviceDefaultOutput{}, card2, {}, pair(0, 1)},
        {"default: mono", LayoutKind::Mono, DeviceDefaultOutput{}, card2, {}, mono(0)},
        {"default: stereo on one channel folds", LayoutKind::Stereo, DeviceDefaultOutput{},
         ActiveOutputDevice{kMonoDevice, 1}, {}, mono(0), true},
        {"default: nothing open", LayoutKind::Stereo, DeviceDefaultOutput{}, ActiveOutputDevice{kCard, 0}, Reason::OutOfRange},
        {"default: mono, nothing open", LayoutKind::Mono, DeviceDefaultOutput{}, ActiveOutputDevice{kCard, 0},
         Reason::OutOfRange},
        {"default: discrete", LayoutKind::Discrete, DeviceDefaultOutput{}, card8, Reason::LayoutMismatch},
        {"default: no device open", LayoutKind::Stereo, DeviceDefaultOutput{}, std::nullopt, Reason::DeviceUnavailable},
        {"default: open device not listed", LayoutKind::Stereo, DeviceDefaultOutput{}, ActiveOutputDevice{kGone, 2},
         Reason::DeviceUnavailable},
    };
    const auto devices = inventory();
    const auto allow = allowlist();
    for (const OutputCase& c : cases) {
        // Only a discrete layout carries its own width, here 4; mono and stereo leave it at 0.
        const std::vector<OutputPortDescriptor> ports{output_port("p", c.layout, c.layout == LayoutKind::Discrete ? 4 : 0)};
        DeviceRoutingMapping mapping;
        mapping.outputs.emplace(OutputPortId{"p"}, c.mapping);
        // The last argument is the output device to report a route for; this test asks for none.
        const CompiledDeviceRouting routing =
            DeviceRoutingCompiler{}.compile({ports, {}, mapping, devices, allow, c.active, std::nullopt});
        const auto& state = routing.output_route_states.at(OutputPortId{"p"});
        // The route state keeps the mapping as it was configured, also when the port could not be
        // bound.
        EXPECT_EQ(state.target, c.mapping) << c.what;
        if (c.reason) {
            // The whole list is compared, so one problem must not bring a second diagnostic with
            // it.
            EXPECT_EQ(routing.diagnostics,
                      (std::vector<DeviceRoutingDiagnostic>{{DeviceRoutingPortKind::Output, "p", *c.reason}}))
                << c.what;
            EXPECT_EQ(state.unavailable, c.reason) << c.what;
            EXPECT_TRUE(routing.output_bindings.empty()) << c.what;
        } else {
            EXPECT_TRUE(routing.diagnostics.empty()) << c.what;
            EXPECT_TRUE(state.active()) << c.what;
            const auto binding = routing.output_bindings.at(OutputPortId{"p"});
            // The binding takes its name and layout from the port and holds a concrete endpoint,
            // also for a port mapped to the default output: stereo on a 2-channel stream becomes
            // pair (0, 1).
            EXPECT_EQ(binding, (daw::audio_api::OutputPortBinding{OutputPortId{"p"}, "Port p", ports[0].layout,
                                                                 c.endpoint, c.fold}))
                << c.what;
        }
    }
}

// One input port, its mapping and the expected outcome; `endpoint` counts only for the rows that
// are bound.
struct InputCase {
    const char* what;
    InputPortLayout layout;
    // Device, first channel and channel count: {kMic, 1, 2} means channels 1 and 2.
    InputPortDeviceMapping mapping;
    std::optional<Reason> reason; // none: bound
    PhysicalInputEndpoint endpoint{};
};

TEST(DeviceRoutingCompiler, ResolvesEachInputPortOrSaysWhyNot) {
    const InputPortLayout mono{InputPortLayoutKind::Mono, 0};
    const InputPortLayout stereo{InputPortLayoutKind::Stereo, 0};
    const auto discrete = [](std::uint16_t n) { return InputPortLayout{InputPortLayoutKind::Discrete, n}; };
    // A range fits while first channel plus count stays within the microphone's 4: {3, 1} ends at
    // 4 and binds, {3, 2} ends at 5 and does not. {65535, 2} ends at 65537, which would wrap to 1
    // in 16 bits and look valid, so the sum has to be wider. A discrete port needs exactly its own
    // width, and the bound endpoint gives that width before the first channel.
    const InputCase cases[] = {
        {"mono", mono, {kMic, 3, 1}, {}, daw::audio_graph::MonoInput{3}},
        {"stereo", stereo, {kMic, 1, 2}, {}, daw::audio_graph::StereoInput{1, 2}},
        {"discrete of the same width", discrete(4), {kMic, 0, 4}, {}, daw::audio_graph::DiscreteInput{4, 0}},
        {"discrete of another width", discrete(6), {kMic, 0, 4}, Reason::LayoutMismatch},
        {"stereo port on one channel", stereo, {kMic, 0, 1}, Reason::LayoutMismatch},
        // The count is judged before the layout.
        {"no channels", stereo, {kMic, 0, 0}, Reason::OutOfRange},
        {"seventeen channels", discrete(17), {kMic, 0, 17}, Reason::OutOfRange},
        {"end beyond 16 bits", stereo, {kMic, 65535, 2}, Reason::OutOfRange},
        {"beyond the device", stereo, {kMic, 3, 2}, Reason::OutOfRange},
        {"device not listed", mono, {kGone, 0, 1}, Reason::DeviceUnavailable},
        {"an output device is no input", mono, {kCard, 0, 1}, Reason::DeviceUnavailable},
    };
    const auto devices = inventory();
    const auto allow = allowlist();
    for (const InputCase& c : cases) {
        const std::vector<InputPortDescriptor> ports{{InputPortId{"in"}, "In", c.layout}};
        DeviceRoutingMapping mapping;
        mapping.inputs.emplace(InputPortId{"in"}, c.mapping);
        // Inputs do not need an open output device.
        const CompiledDeviceRouting routing =
            DeviceRoutingCompiler{}.compile({{}, ports, mapping, devices, allow, std::nullopt, std::nullopt});
        const auto& state = routing.input_route_states.at(InputPortId{"in"});
        EXPECT_EQ(state.target, c.mapping) << c.what;
        EXPECT_EQ(state.unavailable, c.reason) << c.what;
        // Failure has to show in the summary too: with a single input, any reason makes the input
        // routes unavailable.
        EXPECT_EQ(routing.input_routes_are_available(), !c.reason.has_value()) << c.what;
        if (c.reason) {
            EXPECT_EQ(routing.diagnostics,
                      (std::vector<DeviceRoutingDiagnostic>{{DeviceRoutingPortKind::Input, "in", *c.reason}}))
                << c.what;
        } else {
            const auto& binding = routing.input_bindings.at(InputPortId{"in"});
            // The rows that bind all use the microphone, so the device needs no column in the
            // table.
            EXPECT_EQ(binding.device_id, kMic) << c.what;
            EXPECT_EQ(binding.endpoint, c.endpoint) << c.what;
        }
    }

    // A listed device with no enabled channels disables every range on it.
    DeviceEndpointAllowlist none;
    DeviceRoutingMapping mapping;
    // Channel 0 alone exists on the microphone and suits the mono port, so the empty allowlist is
    // the only thing left to refuse it.
    mapping.inputs.emplace(InputPortId{"in"}, InputPortDeviceMapping{kMic, 0, 1});
    const std::vector<InputPortDescriptor> ports{{InputPortId{"in"}, "In", mono}};
    EXPECT_EQ(DeviceRoutingCompiler{}.compile({{}, ports, mapping, devices, none, std::nullopt, std::nullopt}).diagnostics,
              (std::vector<DeviceRoutingDiagnostic>{{DeviceRoutingPortKind::Input, "in", Reason::Disabled}}));
}

// Compiles several ports at once to check the order of the reports, then compiles without ports to
// look at the output device route by itself.
TEST(DeviceRoutingCompiler, ReportsPortsInIdOrderAndTheOutputDeviceRoute) {
    // The ports are handed over against their id order, so sorted diagnostics cannot come from the
    // order of the descriptors.
    const std::vector<OutputPortDescriptor> outputs{output_port("z", LayoutKind::Stereo), output_port("b", LayoutKind::Mono),
                                                    output_port("a", LayoutKind::Stereo)};
    const std::vector<InputPortDescriptor> inputs{{InputPortId{"y"}, "Y", {InputPortLayoutKind::Mono, 0}},
                                                  {InputPortId{"x"}, "X", {InputPortLayoutKind::Mono, 0}}};
    DeviceRoutingMapping mapping;
    // The second card is listed and the pair enabled, but the first card is the one open, so "z"
    // keeps a route state with a reason. "b" gets no mapping, and "a" follows the default output
    // and binds.
    mapping.outputs.emplace(OutputPortId{"z"}, on(kOther, PhysicalOutputEndpoint::stereo_pair(0, 1)));
    mapping.outputs.emplace(OutputPortId{"a"}, DeviceDefaultOutput{});
    const auto devices = inventory();
    const auto allow = allowlist();
    const CompiledDeviceRouting routing = DeviceRoutingCompiler{}.compile(
        {outputs, inputs, mapping, devices, allow, ActiveOutputDevice{kCard, 2}, kCard});
    // Outputs come before inputs, and each group is sorted by id. "a" is missing because it was
    // bound.
    EXPECT_EQ(routing.diagnostics, (std::vector<DeviceRoutingDiagnostic>{
                                       {DeviceRoutingPortKind::Output, "b", Reason::Unmapped},
                                       {DeviceRoutingPortKind::Output, "z", Reason::DeviceUnavailable},
                                       {DeviceRoutingPortKind::Input, "x", Reason::Unmapped},
                                       {DeviceRoutingPortKind::Input, "y", Reason::Unmapped},
                                   }));
    EXPECT_EQ(routing.output_bindings.size(), 1u);
    // The states are those of "a" and "z".
    EXPECT_EQ(routing.output_route_states.size(), 2u); // the unmapped port has none
    EXPECT_TRUE(routing.input_route_states.empty());
    EXPECT_FALSE(routing.input_routes_are_available()); // unmapped inputs count
    // A route state without a reason is an active one: the device asked for is the device open.
    EXPECT_EQ(routing.output_device_route, (RouteState<AudioDeviceId>{kCard}));
    // These two fields stay unset in what the compiler returns here.
    EXPECT_FALSE(routing.system_default_reconnect_pin.has_value());
    EXPECT_FALSE(routing.requested_output_device.is_set());

    // No ports: only the output device route, which needs that device open.
    const auto route_of = [&](std::optional<ActiveOutputDevice> active, std::optional<AudioDeviceId> target) {
        // The mapping still names "z" and "a", but no descriptors are passed. A mapped id without
        // a port gives no binding, no route state and no diagnostic.
        return DeviceRoutingCompiler{}.compile({{}, {}, mapping, devices, allow, active, target});
    };
    const CompiledDeviceRouting empty = route_of(ActiveOutputDevice{kCard, 2}, std::nullopt);
    EXPECT_TRUE(empty.diagnostics.empty());
    EXPECT_TRUE(empty.output_bindings.empty() && empty.output_route_states.empty());
    EXPECT_FALSE(empty.output_device_route.has_value());
    // The target is listed, but another device is open.
    EXPECT_EQ(route_of(ActiveOutputDevice{kCard, 2}, kOther).output_device_route,
              (RouteState<AudioDeviceId>{kOther, Reason::DeviceUnavailable}));
    EXPECT_EQ(route_of(std::nullopt, kCard).output_device_route,
              (RouteState<AudioDeviceId>{kCard, Reason::DeviceUnavailable}));
    // Being open is not enough either: this target matches the open device but is missing from the
    // inventory.
    EXPECT_EQ(route_of(ActiveOutputDevice{kGone, 2}, kGone).output_device_route,
              (RouteState<AudioDeviceId>{kGone, Reason::DeviceUnavailable}));
}

// The count is the highest channel index a usable port needs plus one, and never less than 1. The
// ignored ports further down would ask for 8, 8, 4 and 8 channels if they counted, so an answer of
// 1 shows that none of them did.
TEST(DeviceRoutingCompiler, RequiredOutputChannelsCountOnlyUsablePortsOnTheDevice) {
    const auto allow = allowlist();
    // Takes each port together with its mapping and splits them into the descriptors and the
    // mapping the compiler expects. No open device is passed, only the id of the card in question.
    const auto required = [&](std::vector<std::pair<OutputPortDescriptor, OutputPortDeviceMapping>> ports) {
        std::vector<OutputPortDescriptor> descriptors;
        DeviceRoutingMapping mapping;
        for (auto& [port, mapped] : ports) {
            mapping.outputs.emplace(port.id, mapped);
            descriptors.push_back(port);
        }
        return DeviceRoutingCompiler::required_output_channels(descriptors, mapping, allow, kCard);
    };
    const auto pair = PhysicalOutputEndpoint::stereo_pair;
    const auto mono = PhysicalOutputEndpoint::channel;
    EXPECT_EQ(required({}), 1);
    // Channel 7 is the highest used, so 8 channels are needed. The stereo port folded onto channel
    // 4 below needs 5.
    EXPECT_EQ(required({{output_port("s", LayoutKind::Stereo), on(kCard, pair(6, 7))}}), 8);
    EXPECT_EQ(required({{output_port("s", LayoutKind::Stereo), on(kCard, mono(4))}}), 5);
    // A port on the default output has no endpoint to read, so its layout decides: 2 channels for
    // stereo, 1 for mono.
    EXPECT_EQ(required({{output_port("d", LayoutKind::Stereo), DeviceDefaultOutput{}}}), 2);
    EXPECT_EQ(required({{output_port("d", LayoutKind::Mono), DeviceDefaultOutput{}}}), 1);
    // Ignored: another device, a mono port on a pair, a pair of one channel, an endpoint not enabled.
    EXPECT_EQ(required({{output_port("a", LayoutKind::Stereo), on(kOther, pair(6, 7))},
                        {output_port("b", LayoutKind::Mono), on(kCard, pair(6, 7))},
                        {output_port("c", LayoutKind::Stereo), on(kCard, pair(3, 3))},
                        {output_port("e", LayoutKind::Stereo), on(kCard, pair(7, 6))}}),
              1);
    // The device's channel count is not consulted.
    EXPECT_EQ(required({{output_port("s", LayoutKind::Stereo), on(kCard, pair(6, 9))}}), 10);
}

} // namespace
} // namespace korvanel::audio_engine
