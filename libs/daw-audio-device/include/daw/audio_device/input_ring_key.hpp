#pragma once
// The identity of a live input ring: a device (none asks for the system
// default input), its first channel and a channel count. Hashed and compared
// on all three fields. Plain value: any thread.

#include <cstdint>
#include <functional>
#include <optional>

#include "daw/audio_device/audio_device_id.hpp"

namespace daw::audio_device {

struct InputRingKey {
    std::optional<AudioDeviceId> device_id;
    std::uint16_t channel_index = 0;
    std::uint16_t channel_count = 0;

    friend bool operator==(const InputRingKey&, const InputRingKey&) = default;
};

} // namespace daw::audio_device

template <>
struct std::hash<daw::audio_device::InputRingKey> {
    std::size_t operator()(const daw::audio_device::InputRingKey& key) const noexcept {
        std::size_t h = key.device_id ? std::hash<daw::audio_device::AudioDeviceId>{}(*key.device_id) : 0x9e3779b9u;
        h ^= (std::size_t(key.channel_index) << 16 | key.channel_count) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h ^ std::size_t(key.device_id.has_value());
    }
};
