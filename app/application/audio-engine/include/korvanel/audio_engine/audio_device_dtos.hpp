#pragma once
// The wire records of the device listings, built from the back end's device
// records: an output device with its default and largest channel counts, an
// input device with its largest. Plain values, any thread.

#include <cstdint>
#include <string>

#include "daw/audio_device/audio_device_info.hpp"
#include "daw/core/json_fields.hpp"

namespace korvanel::audio_engine {

namespace json = daw::core::json;

struct AudioOutputDeviceDto {
    std::string id;
    std::string name;
    bool is_default = false;
    std::uint16_t default_output_channels = 0;
    std::uint16_t max_output_channels = 0;

    [[nodiscard]] static AudioOutputDeviceDto from_info(const daw::audio_device::AudioDeviceInfo& info);
    friend bool operator==(const AudioOutputDeviceDto&, const AudioOutputDeviceDto&) = default;
};

struct AudioInputDeviceDto {
    std::string id;
    std::string name;
    bool is_default = false;
    std::uint16_t channels = 0; // the largest count the device offers

    [[nodiscard]] static AudioInputDeviceDto from_info(const daw::audio_device::AudioDeviceInfo& info);
    friend bool operator==(const AudioInputDeviceDto&, const AudioInputDeviceDto&) = default;
};

constexpr auto json_fields(json::Tag<AudioOutputDeviceDto>) {
    return json::fields<AudioOutputDeviceDto>(
        "struct AudioOutputDeviceDto", json::required("id", &AudioOutputDeviceDto::id),
        json::required("name", &AudioOutputDeviceDto::name), json::required("isDefault", &AudioOutputDeviceDto::is_default),
        json::required("defaultOutputChannels", &AudioOutputDeviceDto::default_output_channels),
        json::required("maxOutputChannels", &AudioOutputDeviceDto::max_output_channels));
}

constexpr auto json_fields(json::Tag<AudioInputDeviceDto>) {
    return json::fields<AudioInputDeviceDto>("struct AudioInputDeviceDto", json::required("id", &AudioInputDeviceDto::id),
                                             json::required("name", &AudioInputDeviceDto::name),
                                             json::required("isDefault", &AudioInputDeviceDto::is_default),
                                             json::required("channels", &AudioInputDeviceDto::channels));
}

} // namespace korvanel::audio_engine
