#pragma once
// The system's audio back end: the one KORVANEL_AUDIO_BACKEND names ("jack",
// "alsa" or "pulse"); without it, JACK when a server answers (probed with a
// short client; no server is ever started), else RtAudio over ALSA when it
// lists a device, else RtAudio over PulseAudio. Control threads.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "daw/audio_device/audio_backend.hpp"

namespace daw::audio_rtaudio {

enum class SystemAudioHost : std::uint8_t { Jack, Alsa, Pulse };

struct SystemHostProbes {
    std::function<bool()> jack_answers;
    std::function<bool()> alsa_has_devices;
};

// The rule above over a forced name (none or empty: not forced); probes run
// only when needed. UnsupportedConfig for a name it does not know.
[[nodiscard]] std::expected<SystemAudioHost, audio_api::AudioError> choose_system_audio_host(
    std::optional<std::string_view> forced, const SystemHostProbes& probes);

// The back end the rule picks on this machine.
[[nodiscard]] std::expected<std::unique_ptr<audio_device::AudioBackend>, audio_api::AudioError>
make_system_audio_backend();

} // namespace daw::audio_rtaudio
