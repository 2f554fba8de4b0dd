#include "daw/midi_system/rtmidi_port_layer.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_rtaudio/system_audio_backend.hpp"

namespace daw::midi_system {

MidiSystemApi system_midi_api() {
    const char* forced = std::getenv("KORVANEL_AUDIO_BACKEND");
    // ALSA and PulseAudio audio both mean the ALSA sequencer for MIDI, so the
    // ALSA device probe is not needed; a name the audio rule refuses falls back
    // to the rule without it.
    const audio_rtaudio::SystemHostProbes probes{[] { return audio_jack::jack_server_answers(); }, [] { return true; }};
    auto host = audio_rtaudio::choose_system_audio_host(
        forced ? std::optional<std::string_view>(forced) : std::nullopt, probes);
    if (!host) host = audio_rtaudio::choose_system_audio_host(std::nullopt, probes);
    return host == audio_rtaudio::SystemAudioHost::Jack ? MidiSystemApi::jack : MidiSystemApi::alsa;
}

} // namespace daw::midi_system
