#pragma once
// One device of a device listing, and the configuration asked of a stream.
// Plain values: any thread.

#include <cstdint>
#include <string>

#include "daw/audio_device/audio_device_id.hpp"

namespace daw::audio_device {

enum class AudioDeviceDirection : std::uint8_t { Output = 0, Input = 1 };

struct AudioDeviceInfo {
    AudioDeviceId id;
    std::string name;
    std::uint16_t max_channels = 0;
    std::uint16_t default_channels = 0;
    AudioDeviceDirection direction = AudioDeviceDirection::Output;
    bool is_default = false; // the system default device of its direction

    friend bool operator==(const AudioDeviceInfo&, const AudioDeviceInfo&) = default;
};

struct DeviceConfig {
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_frames = 0;
    std::uint16_t channels = 0;

    friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

} // namespace daw::audio_device
