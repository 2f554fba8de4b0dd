#pragma once
// The text identifier of an audio device, compared byte-wise, and its debug
// form in diagnostics ("None", or "Some(\"id\")" for a given device). Plain
// values: any thread.

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace daw::audio_device {

struct AudioDeviceId {
    std::string value;

    friend auto operator<=>(const AudioDeviceId&, const AudioDeviceId&) = default;
};

// "None" when no device is named, else "Some(" and the id quoted, with quotes
// and backslashes escaped.
[[nodiscard]] std::string device_debug_form(const std::optional<AudioDeviceId>& device);

} // namespace daw::audio_device

template <>
struct std::hash<daw::audio_device::AudioDeviceId> {
    std::size_t operator()(const daw::audio_device::AudioDeviceId& id) const noexcept {
        return std::hash<std::string_view>{}(id.value);
    }
};
