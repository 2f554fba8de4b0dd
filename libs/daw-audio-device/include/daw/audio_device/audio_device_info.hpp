#pragma once
// One device of a device listing, the configuration of a stream, and the
// direction words used in device ids ("out", "in") and messages ("Output",
// "Input"). Plain values: any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "daw/audio_device/audio_device_id.hpp"

namespace daw::audio_device {

enum class AudioDeviceDirection : std::uint8_t { Output = 0, Input = 1 };

// "out" or "in", as written in device ids.
[[nodiscard]] std::string_view direction_word(AudioDeviceDirection direction) noexcept;
// "Output" or "Input", as written in messages.
[[nodiscard]] std::string_view direction_debug_name(AudioDeviceDirection direction) noexcept;

struct AudioDeviceInfo {
    AudioDeviceId id;
    std::string name;                   // the display name the system reports
    std::uint16_t default_channels = 0; // 0 when the default configuration cannot be read
    std::uint16_t max_channels = 0;     // never less than default_channels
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

// The id of a device listed for `direction` under `display_name`:
// "name:v1:{out|in}:{display name}". Two devices of one direction with the same
// name share an id; the first one the system lists wins every lookup.
[[nodiscard]] AudioDeviceId make_device_id(AudioDeviceDirection direction, std::string_view display_name);

} // namespace daw::audio_device
