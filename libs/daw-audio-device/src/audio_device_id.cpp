/*
 * Renders an optional device id as diagnostic text, putting a backslash before quotes and
 * backslashes, so a"b prints as Some("a\"b").
 */
#include "daw/audio_device/audio_device_id.hpp"

namespace daw::audio_device {

std::string device_debug_form(const std::optional<AudioDeviceId>& device) {
    if (!device) return "None";
    std::string out = "Some(\"";
    for (char c : device->value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out += "\")";
    return out;
}

} // namespace daw::audio_device
