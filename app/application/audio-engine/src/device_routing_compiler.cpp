/*
 * Works out which physical channels each logical port gets, from the mapping, the device
 * inventory, the allowlist and the output stream that is open now. `compile` takes outputs, then
 * inputs, and gives every port either a binding or a diagnostic with the first reason that
 * applies; one port's failure never stops the others. It only reads its input and opens no device.
 * `required_output_channels` answers the earlier question of how many channels an output must be
 * opened with, as explicit and default endpoints are later checked against the open count.
 */
#include "korvanel/audio_engine/device_routing_compiler.hpp"

#include <algorithm>
#include <variant>
#include <vector>

namespace korvanel::audio_engine {

using daw::audio_api::AudioPortLayout;
using daw::audio_api::OutputPortBinding;
using daw::audio_api::PhysicalOutputEndpoint;
using daw::audio_graph::AudioDeviceCapability;
using daw::audio_graph::DeviceDefaultOutput;
using daw::audio_graph::ExplicitOutput;
using daw::audio_graph::InputPortBinding;
using daw::audio_graph::InputPortDeviceMapping;
using daw::audio_graph::InputPortLayoutKind;
using daw::audio_graph::OutputPortDeviceMapping;
using daw::audio_graph::PhysicalInputEndpoint;

namespace {

// The widest input port accepted; more channels are answered as out of range.
constexpr std::uint16_t kMaxInputChannels = 16;

using PortKind = AudioPortLayout::Kind;
using Reason = DeviceRoutingReason;

// Pointers to the ports in ascending id order, ties in given order.
template <typename Port>
std::vector<const Port*> by_id(std::span<const Port> ports) {
    // The pointers refer into the caller's span, which must outlive the result. Sorting makes the
    // order of the diagnostics independent of the order in which the ports were given.
    std::vector<const Port*> sorted;
    sorted.reserve(ports.size());
    for (const Port& port : ports) sorted.push_back(&port);
    std::ranges::stable_sort(sorted, {}, [](const Port* port) -> const auto& { return port->id; });
    return sorted;
}

bool is_mono(const PhysicalOutputEndpoint& endpoint) { return endpoint.kind == PhysicalOutputEndpoint::kChannel; }

// A Mono endpoint takes a Mono port or folds a Stereo one; a pair takes a Stereo port.
bool layout_fits(PortKind port, const PhysicalOutputEndpoint& endpoint) {
    // A discrete port fits neither kind of endpoint, so it can never be bound to an output here.
    if (is_mono(endpoint)) return port == PortKind::Mono || port == PortKind::Stereo;
    return port == PortKind::Stereo;
}

// Either a binding, or none and the reason why. With a binding present the reason is only a filler
// and is not read.
struct OutputResolution {
    std::optional<OutputPortBinding> binding;
    Reason reason = Reason::Unmapped;
};

// The checks run from device to layout, range and allowlist, and the first that fails names the
// reason: a port with a wrong layout on a disabled endpoint is reported as a layout mismatch.
OutputResolution resolve_explicit(const OutputPortDescriptor& port, const ExplicitOutput& mapping,
                                  const DeviceRoutingCompileInput& input) {
    const AudioDeviceCapability* device = input.inventory.output(mapping.device_id);
    const auto& active = input.active_output_device;
    // Being listed is not enough: the mapped device must also be the one whose stream is open, as
    // only that one can play.
    if (device == nullptr || !active || active->device_id != mapping.device_id) return {{}, Reason::DeviceUnavailable};
    const PhysicalOutputEndpoint& endpoint = mapping.endpoint;
    if (!layout_fits(port.layout.kind, endpoint)) return {{}, Reason::LayoutMismatch};
    const auto fits = [&](std::uint16_t channel) {
        // Channels count from 0 and must exist both on the device and in the open stream. On a
        // device with 8 channels opened with 2, the pair 2 and 3 is out of range.
        return channel < device->max_channels && channel < active->open_channels;
    };
    // A pair naming the same channel twice is refused as out of range too.
    const bool in_range = is_mono(endpoint) ? fits(endpoint.first)
                                            : endpoint.first != endpoint.second && fits(endpoint.first) &&
                                                  fits(endpoint.second);
    if (!in_range) return {{}, Reason::OutOfRange};
    if (!input.allowlist.output_enabled(mapping.device_id, endpoint)) return {{}, Reason::Disabled};
    // Only a stereo port on a single channel is folded down; a mono port there is passed as it is.
    const bool fold = port.layout.kind == PortKind::Stereo && is_mono(endpoint);
    return {OutputPortBinding{port.id, port.display_name, port.layout, endpoint, fold}, Reason::Unmapped};
}

// Follows whatever output is open, from its first channel on. The allowlist is not asked here,
// unlike for an explicit endpoint.
OutputResolution resolve_device_default(const OutputPortDescriptor& port, const DeviceRoutingCompileInput& input) {
    const auto& active = input.active_output_device;
    if (!active || input.inventory.output(active->device_id) == nullptr) return {{}, Reason::DeviceUnavailable};
    const auto bound = [&](PhysicalOutputEndpoint endpoint, bool fold) {
        return OutputResolution{OutputPortBinding{port.id, port.display_name, port.layout, endpoint, fold},
                                Reason::Unmapped};
    };
    const std::uint16_t open = active->open_channels;
    switch (port.layout.kind) {
    case PortKind::Mono:
        if (open == 0) return {{}, Reason::OutOfRange};
        return bound(PhysicalOutputEndpoint::channel(0), false);
    case PortKind::Stereo:
        // Two or more open channels give the pair 0 and 1; exactly one gives channel 0 with the
        // fold, so a stereo port still sounds on a mono stream.
        if (open >= 2) return bound(PhysicalOutputEndpoint::stereo_pair(0, 1), false);
        if (open == 1) return bound(PhysicalOutputEndpoint::channel(0), true);
        return {{}, Reason::OutOfRange};
    // A discrete port has no default endpoint and ends as a layout mismatch, however many channels
    // are open.
    case PortKind::Discrete: break;
    }
    return {{}, Reason::LayoutMismatch};
}

// The input counterpart: an endpoint, or none and the reason, which again means nothing when an
// endpoint is there.
struct InputResolution {
    std::optional<PhysicalInputEndpoint> endpoint;
    Reason reason = Reason::Unmapped;
};

// Asks only the inventory and the allowlist, not an open stream, so an input can be bound before
// its device is opened.
InputResolution resolve_input(const InputPortDescriptor& port, const InputPortDeviceMapping& mapping,
                              const DeviceRoutingCompileInput& input) {
    const AudioDeviceCapability* device = input.inventory.input(mapping.device_id);
    if (device == nullptr) return {{}, Reason::DeviceUnavailable};
    const std::uint16_t first = mapping.channel_index;
    const std::uint16_t count = mapping.channel_count;
    // The end is one past the last channel, kept in 32 bits because it may not fit in 16: first
    // 65535 with count 2 gives 65537, where 16 bits would wrap to 1 and pass the checks below.
    const std::uint32_t end = std::uint32_t(first) + count;
    if (end > 65535 || count < 1 || count > kMaxInputChannels) return {{}, Reason::OutOfRange};
    const auto kind = port.layout.kind;
    // One channel needs a mono port and two a stereo one, so a discrete port of 1 or 2 channels
    // never matches; from 3 on the port's own count must equal the mapped one.
    const bool layout_matches = (count == 1 && kind == InputPortLayoutKind::Mono) ||
                                (count == 2 && kind == InputPortLayoutKind::Stereo) ||
                                (count >= 3 && kind == InputPortLayoutKind::Discrete && port.layout.channel_count == count);
    if (!layout_matches) return {{}, Reason::LayoutMismatch};
    // Compared with the end, not the first channel: first 2 and count 2 end at 4, which fits a
    // device of 4 channels but not one of 3.
    if (end > device->max_channels) return {{}, Reason::OutOfRange};
    if (!input.allowlist.input_range_enabled(mapping.device_id, first, count)) return {{}, Reason::Disabled};
    if (count == 1) return {daw::audio_graph::MonoInput{first}, Reason::Unmapped};
    if (count == 2) {
        return {daw::audio_graph::StereoInput{first, static_cast<std::uint16_t>(first + 1)}, Reason::Unmapped};
    }
    // Here the count comes before the first channel, the other way round than in the mapping
    // checks above.
    return {daw::audio_graph::DiscreteInput{count, first}, Reason::Unmapped};
}

} // namespace

CompiledDeviceRouting DeviceRoutingCompiler::compile(const DeviceRoutingCompileInput& input) const {
    CompiledDeviceRouting routing;

    for (const OutputPortDescriptor* port : by_id(input.output_ports)) {
        const OutputPortDeviceMapping* mapping = input.mapping.output(port->id);
        if (mapping == nullptr) {
            // An unmapped port gets a diagnostic but no route state, as there is no mapping to put
            // in one.
            routing.diagnostics.push_back({DeviceRoutingPortKind::Output, port->id.value, Reason::Unmapped});
            continue;
        }
        // Whatever is not an explicit endpoint is resolved as the device default.
        OutputResolution resolved = std::holds_alternative<ExplicitOutput>(*mapping)
                                        ? resolve_explicit(*port, std::get<ExplicitOutput>(*mapping), input)
                                        : resolve_device_default(*port, input);
        if (resolved.binding) {
            // The binding is what gets applied; the route state keeps the mapping it came from,
            // here without a reason.
            routing.output_bindings.insert_or_assign(port->id, std::move(*resolved.binding));
            routing.output_route_states.insert_or_assign(port->id, RouteState<OutputPortDeviceMapping>{*mapping});
        } else {
            routing.diagnostics.push_back({DeviceRoutingPortKind::Output, port->id.value, resolved.reason});
            // The mapping is kept although it failed, together with the reason, so the wanted
            // route stays known while it cannot be used.
            routing.output_route_states.insert_or_assign(port->id,
                                                         RouteState<OutputPortDeviceMapping>{*mapping, resolved.reason});
        }
    }

    for (const InputPortDescriptor* port : by_id(input.input_ports)) {
        const InputPortDeviceMapping* mapping = input.mapping.input(port->id);
        if (mapping == nullptr) {
            routing.diagnostics.push_back({DeviceRoutingPortKind::Input, port->id.value, Reason::Unmapped});
            continue;
        }
        InputResolution resolved = resolve_input(*port, *mapping, input);
        if (resolved.endpoint) {
            // The binding carries the device id as well, since each input port may name a device
            // of its own.
            routing.input_bindings.insert_or_assign(port->id,
                                                    InputPortBinding{*port, mapping->device_id, *resolved.endpoint});
            routing.input_route_states.insert_or_assign(port->id, RouteState<InputPortDeviceMapping>{*mapping});
        } else {
            routing.diagnostics.push_back({DeviceRoutingPortKind::Input, port->id.value, resolved.reason});
            routing.input_route_states.insert_or_assign(port->id,
                                                        RouteState<InputPortDeviceMapping>{*mapping, resolved.reason});
        }
    }

    // Only when an output device was chosen; otherwise the route keeps its initial value. It
    // counts as available when that very device is open and listed, whatever became of the single
    // ports.
    if (input.output_device) {
        const AudioDeviceId& device = *input.output_device;
        const bool open = input.active_output_device && input.active_output_device->device_id == device &&
                          input.inventory.output(device) != nullptr;
        routing.output_device_route = open ? RouteState<AudioDeviceId>{device}
                                           : RouteState<AudioDeviceId>{device, Reason::DeviceUnavailable};
    }
    return routing;
}

// Needs neither inventory nor open stream, so it can be asked before opening. Mappings that
// layout, device, a doubled pair or the allowlist would rule out are skipped, so they do not widen
// the stream; whether the device has that many channels is not checked here.
std::uint16_t DeviceRoutingCompiler::required_output_channels(std::span<const OutputPortDescriptor> output_ports,
                                                              const daw::audio_graph::DeviceRoutingMapping& mapping,
                                                              const daw::audio_graph::DeviceEndpointAllowlist& allowlist,
                                                              const AudioDeviceId& device) {
    // At least one channel is asked for, even with no port mapped. The sum is kept in 32 bits so
    // that adding 1 below cannot wrap.
    std::uint32_t required = 1;
    for (const OutputPortDescriptor& port : output_ports) {
        const OutputPortDeviceMapping* mapped = mapping.output(port.id);
        if (mapped == nullptr) continue;
        if (std::holds_alternative<DeviceDefaultOutput>(*mapped)) {
            // Matches the default resolution: a stereo port wants channels 0 and 1, any other at
            // most channel 0.
            required = std::max<std::uint32_t>(required, port.layout.kind == PortKind::Stereo ? 2 : 1);
            continue;
        }
        const auto& explicit_output = std::get<ExplicitOutput>(*mapped);
        const PhysicalOutputEndpoint& endpoint = explicit_output.endpoint;
        if (explicit_output.device_id != device || !layout_fits(port.layout.kind, endpoint)) continue;
        if (!is_mono(endpoint) && endpoint.first == endpoint.second) continue;
        if (!allowlist.output_enabled(device, endpoint)) continue;
        const std::uint32_t highest = is_mono(endpoint) ? endpoint.first : std::max(endpoint.first, endpoint.second);
        // The highest index plus one is the count: the pair 2 and 3 needs 4 channels, the single
        // channel 5 needs 6. Index 65535 would need 65536 and is held at 65535, which keeps the
        // narrowing at the end lossless.
        required = std::max(required, std::min<std::uint32_t>(highest + 1, 65535));
    }
    return static_cast<std::uint16_t>(required);
}

} // namespace korvanel::audio_engine
