/*
 * Keeps the known audio devices in two maps keyed by device id, one for outputs and one for
 * inputs, so a device that does both has an entry in each. The constructor fills them from a
 * device listing, later upserts touch outputs alone, and lookups return a pointer into the map, or
 * null for an unknown id.
 */
#include "daw/audio_graph/audio_device_inventory.hpp"

#include <algorithm>

namespace daw::audio_graph {

using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;

AudioDeviceInventory::AudioDeviceInventory(std::span<const audio_device::AudioDeviceInfo> devices) {
    for (const auto& d : devices) {
        auto& map = d.direction == AudioDeviceDirection::Output ? outputs_ : inputs_;
        map.insert_or_assign(d.id, AudioDeviceCapability{d.id, d.max_channels, d.direction});
    }
}

void AudioDeviceInventory::upsert_output(const AudioDeviceId& device, std::uint16_t channels) {
    if (auto found = outputs_.find(device); found != outputs_.end()) {
        // A known output's channel count can grow but not shrink: 2 then 8 gives 8, and a later 2
        // leaves 8.
        found->second.max_channels = std::max(found->second.max_channels, channels);
        return;
    }
    outputs_.emplace(device, AudioDeviceCapability{device, channels, AudioDeviceDirection::Output});
}

const AudioDeviceCapability* AudioDeviceInventory::output(const AudioDeviceId& device) const {
    const auto found = outputs_.find(device);
    return found == outputs_.end() ? nullptr : &found->second;
}

const AudioDeviceCapability* AudioDeviceInventory::input(const AudioDeviceId& device) const {
    const auto found = inputs_.find(device);
    return found == inputs_.end() ? nullptr : &found->second;
}

} // namespace daw::audio_graph
