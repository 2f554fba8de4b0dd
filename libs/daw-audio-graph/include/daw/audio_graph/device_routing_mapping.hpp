#pragma once
// The device mapping chosen for each logical input and output port. A plain
// value built and read on control threads; lookups of missing ports give none.

#include <cstdint>
#include <map>
#include <variant>

#include "daw/audio_api/output_port.hpp"
#include "daw/audio_device/audio_device_id.hpp"
#include "daw/core/port_id.hpp"

namespace daw::audio_graph {

// The port plays on the default output device.
struct DeviceDefaultOutput {
    friend bool operator==(const DeviceDefaultOutput&, const DeviceDefaultOutput&) = default;
};
struct ExplicitOutput {
    audio_device::AudioDeviceId device_id;
    audio_api::PhysicalOutputEndpoint endpoint;
    friend bool operator==(const ExplicitOutput&, const ExplicitOutput&) = default;
};
using OutputPortDeviceMapping = std::variant<DeviceDefaultOutput, ExplicitOutput>;

struct InputPortDeviceMapping {
    audio_device::AudioDeviceId device_id;
    std::uint16_t channel_index = 0; // first channel
    std::uint16_t channel_count = 0;
    friend bool operator==(const InputPortDeviceMapping&, const InputPortDeviceMapping&) = default;
};

struct DeviceRoutingMapping {
    std::map<core::OutputPortId, OutputPortDeviceMapping> outputs;
    std::map<core::InputPortId, InputPortDeviceMapping> inputs;

    [[nodiscard]] const OutputPortDeviceMapping* output(const core::OutputPortId& port) const {
        const auto found = outputs.find(port);
        return found == outputs.end() ? nullptr : &found->second;
    }
    [[nodiscard]] const InputPortDeviceMapping* input(const core::InputPortId& port) const {
        const auto found = inputs.find(port);
        return found == inputs.end() ? nullptr : &found->second;
    }
};

} // namespace daw::audio_graph
