#pragma once
// The output endpoints and input channels the user has enabled, per device. A
// device missing from a map, or with an empty set, has nothing enabled in that
// direction. A plain value built and read on control threads.

#include <cstdint>
#include <map>
#include <set>

#include "daw/audio_api/output_port.hpp"
#include "daw/audio_device/audio_device_id.hpp"

namespace daw::audio_graph {

using PhysicalInputChannelIndex = std::uint16_t;

struct DeviceEndpointAllowlist {
    std::map<audio_device::AudioDeviceId, std::set<audio_api::PhysicalOutputEndpoint>> outputs;
    std::map<audio_device::AudioDeviceId, std::set<PhysicalInputChannelIndex>> inputs;

    // Whether exactly this endpoint (a single channel, or both channels of a
    // pair) is enabled on the device.
    [[nodiscard]] bool output_enabled(const audio_device::AudioDeviceId& device,
                                      const audio_api::PhysicalOutputEndpoint& endpoint) const;
    // Whether every channel of [first, first + count) is enabled on a listed
    // device; an empty range is enabled, a range past 16 bits never is.
    [[nodiscard]] bool input_range_enabled(const audio_device::AudioDeviceId& device, std::uint16_t first,
                                           std::uint16_t count) const;
};

} // namespace daw::audio_graph
