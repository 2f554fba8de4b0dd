#pragma once
// Resolves the logical ports of an engine configuration onto device
// endpoints: each port is bound, or explained by one diagnostic, against the
// devices present, the channels the user enabled and the device the engine has
// open. Pure: no locks, no I/O, never fails; any thread. Everything in the
// input is borrowed for the call.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "daw/audio_api/output_port.hpp"
#include "daw/audio_graph/audio_device_inventory.hpp"
#include "daw/audio_graph/device_endpoint_allowlist.hpp"
#include "daw/audio_graph/device_routing_mapping.hpp"
#include "daw/audio_graph/input_port_table.hpp"
#include "korvanel/audio_engine/compiled_device_routing.hpp"

namespace korvanel::audio_engine {

using daw::audio_graph::InputPortDescriptor;

struct OutputPortDescriptor {
    OutputPortId id;
    std::string display_name;
    daw::audio_api::AudioPortLayout layout; // a Discrete layout has at least 3 channels
};

// The device the running engine has open, when it is the configuration's target.
struct ActiveOutputDevice {
    AudioDeviceId device_id;
    std::uint16_t open_channels = 0;
};

struct DeviceRoutingCompileInput {
    std::span<const OutputPortDescriptor> output_ports;
    std::span<const InputPortDescriptor> input_ports;
    const daw::audio_graph::DeviceRoutingMapping& mapping;
    const daw::audio_graph::AudioDeviceInventory& inventory;
    const daw::audio_graph::DeviceEndpointAllowlist& allowlist;
    std::optional<ActiveOutputDevice> active_output_device;
    std::optional<AudioDeviceId> output_device; // the output device the configuration targets
};

struct DeviceRoutingCompiler {
    // Ports in ascending id order, output ports first; the result has no pin
    // and its requested output device is unset.
    [[nodiscard]] CompiledDeviceRouting compile(const DeviceRoutingCompileInput& input) const;

    // How many output channels `device` must open so that every port mapped
    // onto it fits; at least 1. The inventory is not consulted.
    [[nodiscard]] static std::uint16_t required_output_channels(std::span<const OutputPortDescriptor> output_ports,
                                                                const daw::audio_graph::DeviceRoutingMapping& mapping,
                                                                const daw::audio_graph::DeviceEndpointAllowlist& allowlist,
                                                                const AudioDeviceId& device);
};

} // namespace korvanel::audio_engine
