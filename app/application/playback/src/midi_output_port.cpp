/*
 * Resolves a track's output setting into nested optionals: the outer says whether to send, the
 * inner names the port, if any.
 */
#include "midi_output_port.hpp"

namespace korvanel::playback::detail {

std::optional<std::optional<std::string>> midi_output_port(const project::MidiTrack& track) {
    if (!track.midi_output || track.midi_output->empty()) return std::optional<std::string>{};
    if (*track.midi_output == project::midi_output_off) return std::nullopt;
    return std::optional<std::string>{*track.midi_output};
}

} // namespace korvanel::playback::detail
