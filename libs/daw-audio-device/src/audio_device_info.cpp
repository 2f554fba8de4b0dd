/*
 * Turns a direction into words and builds device ids from them. Output with the name Speakers
 * gives name:v1:out:Speakers, so two devices of one direction that share a name also share an id.
 */
#include "daw/audio_device/audio_device_info.hpp"

namespace daw::audio_device {

std::string_view direction_word(AudioDeviceDirection direction) noexcept {
    return direction == AudioDeviceDirection::Output ? "out" : "in";
}

std::string_view direction_debug_name(AudioDeviceDirection direction) noexcept {
    return direction == AudioDeviceDirection::Output ? "Output" : "Input";
}

AudioDeviceId make_device_id(AudioDeviceDirection direction, std::string_view display_name) {
    std::string id = "name:v1:";
    id += direction_word(direction);
    id += ':';
    id += display_name;
    return AudioDeviceId{std::move(id)};
}

} // namespace daw::audio_device
