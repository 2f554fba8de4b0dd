/*
 * Turns a device description into the plain record answered to callers; the braces fill the fields
 * by position, so their order must follow each record's declaration.
 */
#include "korvanel/audio_engine/audio_device_dtos.hpp"

namespace korvanel::audio_engine {

AudioOutputDeviceDto AudioOutputDeviceDto::from_info(const daw::audio_device::AudioDeviceInfo& info) {
    return {info.id.value, info.name, info.is_default, info.default_channels, info.max_channels};
}

AudioInputDeviceDto AudioInputDeviceDto::from_info(const daw::audio_device::AudioDeviceInfo& info) {
    return {info.id.value, info.name, info.is_default, info.max_channels};
}

} // namespace korvanel::audio_engine
