#pragma once
// Resolving a device selection (an id, or none for the system default) against
// the devices a host lists for one direction. Ids are compared byte for byte
// and the first listed match wins; no other id form is recognised. Pure
// function over plain values: any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_device_info.hpp"

namespace daw::audio_device {

// A host device that supports the direction being resolved, in system order.
struct ListedHostDevice {
    std::optional<AudioDeviceId> id; // none when the device's name cannot be read
};

// The index in `devices` of the selected device. With no id: the default
// (`default_index`), failing with DeviceNotFound "default-output" /
// "default-input" when there is none and "default device name unavailable"
// when its name cannot be read. With an id: the first device whose id equals
// it, failing with DeviceNotFound and the id itself.
[[nodiscard]] std::expected<std::size_t, audio_api::AudioError> resolve_listed_device(
    AudioDeviceDirection direction, const std::optional<AudioDeviceId>& wanted,
    std::span<const ListedHostDevice> devices, std::optional<std::size_t> default_index);

// "default-output" or "default-input".
[[nodiscard]] std::string default_device_detail(AudioDeviceDirection direction);

} // namespace daw::audio_device
