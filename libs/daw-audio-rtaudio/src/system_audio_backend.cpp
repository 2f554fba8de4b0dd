/*
 * Picks the audio system to use and builds its backend. make_system_audio_backend() reads the
 * environment and supplies the real probes, while choose_system_audio_host() decides from its
 * arguments alone and so can be run with made-up probes.
 */
#include "daw/audio_rtaudio/system_audio_backend.hpp"

#include <cstdlib>
#include <string>

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_rtaudio/rtaudio_backend.hpp"

namespace daw::audio_rtaudio {

using audio_api::AudioError;

std::expected<SystemAudioHost, AudioError> choose_system_audio_host(std::optional<std::string_view> forced,
                                                                   const SystemHostProbes& probes) {
    // An empty value counts as unset. Names are matched exactly: "jack" is taken without a probe,
    // while "JACK" is an error and does not fall back to probing.
    if (forced && !forced->empty()) {
        if (*forced == "jack") return SystemAudioHost::Jack;
        if (*forced == "alsa") return SystemAudioHost::Alsa;
        if (*forced == "pulse") return SystemAudioHost::Pulse;
        return std::unexpected(AudioError::unsupported_config("KORVANEL_AUDIO_BACKEND is `" + std::string(*forced) +
                                                              "`; expected jack, alsa or pulse"));
    }
    // Probing stops at the first yes, so ALSA is not asked when JACK answers. Pulse is the last
    // resort and is not probed here.
    if (probes.jack_answers()) return SystemAudioHost::Jack;
    if (probes.alsa_has_devices()) return SystemAudioHost::Alsa;
    return SystemAudioHost::Pulse;
}

std::expected<std::unique_ptr<audio_device::AudioBackend>, AudioError> make_system_audio_backend() {
    const char* forced = std::getenv("KORVANEL_AUDIO_BACKEND");
    const SystemHostProbes probes{
        [] { return audio_jack::jack_server_answers(); },
        [] {
            auto devices = host_device_probe(RtAudioHost::Alsa)();
            // A probe that fails counts the same as an empty device list.
            return devices && !devices->empty();
        },
    };
    auto host = choose_system_audio_host(forced ? std::optional<std::string_view>(forced) : std::nullopt, probes);
    if (!host) return std::unexpected(std::move(host.error()));
    switch (*host) {
    case SystemAudioHost::Jack: return std::make_unique<audio_jack::JackAudioBackend>();
    case SystemAudioHost::Alsa: return std::make_unique<RtAudioBackend>(RtAudioHost::Alsa);
    case SystemAudioHost::Pulse: return std::make_unique<RtAudioBackend>(RtAudioHost::Pulse);
    }
    return std::make_unique<RtAudioBackend>(RtAudioHost::Pulse);
}

} // namespace daw::audio_rtaudio
