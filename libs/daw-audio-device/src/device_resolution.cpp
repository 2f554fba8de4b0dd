/*
 * Turns an optional device id into an index into a back end's device list, taking the default
 * index when no id is given and reporting device_not_found when nothing usable matches.
 */
#include "daw/audio_device/device_resolution.hpp"

namespace daw::audio_device {

using audio_api::AudioError;

std::string default_device_detail(AudioDeviceDirection direction) {
    return direction == AudioDeviceDirection::Output ? "default-output" : "default-input";
}

std::expected<std::size_t, AudioError> resolve_listed_device(AudioDeviceDirection direction,
                                                             const std::optional<AudioDeviceId>& wanted,
                                                             std::span<const ListedHostDevice> devices,
                                                             std::optional<std::size_t> default_index) {
    if (!wanted) {
        if (!default_index || *default_index >= devices.size()) {
            return std::unexpected(AudioError::device_not_found(default_device_detail(direction)));
        }
        // An entry without an id stands for a device whose name could not be read; such a default
        // is refused with its own text even though its index is valid.
        if (!devices[*default_index].id) {
            return std::unexpected(AudioError::device_not_found("default device name unavailable"));
        }
        return *default_index;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].id && *devices[i].id == *wanted) return i;
    }
    return std::unexpected(AudioError::device_not_found(wanted->value));
}

} // namespace daw::audio_device
