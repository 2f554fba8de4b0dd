/*
 * Answers from per-device sets whether an output endpoint, or every channel in a run of inputs, is
 * enabled; a device with no entry is refused.
 */
#include "daw/audio_graph/device_endpoint_allowlist.hpp"

namespace daw::audio_graph {

bool DeviceEndpointAllowlist::output_enabled(const audio_device::AudioDeviceId& device,
                                             const audio_api::PhysicalOutputEndpoint& endpoint) const {
    const auto found = outputs.find(device);
    return found != outputs.end() && found->second.contains(endpoint);
}

bool DeviceEndpointAllowlist::input_range_enabled(const audio_device::AudioDeviceId& device, std::uint16_t first,
                                                  std::uint16_t count) const {
    const auto found = inputs.find(device);
    if (found == inputs.end()) return false;
    // Widened to 32 bits so the sum cannot wrap: 65534 + 2 gives 65536, refused below. A count of
    // 0 passes for a listed device.
    const std::uint32_t end = std::uint32_t(first) + count;
    if (end > 65535) return false;
    for (std::uint32_t channel = first; channel < end; ++channel) {
        if (!found->second.contains(static_cast<PhysicalInputChannelIndex>(channel))) return false;
    }
    return true;
}

} // namespace daw::audio_graph
