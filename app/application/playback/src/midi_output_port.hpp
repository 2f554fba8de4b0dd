#pragma once
// Where a MIDI track's hardware messages go, as the initial programs and the
// audition both address it.

#include "korvanel/project/track.hpp"

#include <optional>
#include <string>

namespace korvanel::playback::detail {

// None for an output "__off__" (the track sends nothing); otherwise the port
// by name, or no port (every output) when the track names none.
[[nodiscard]] inline std::optional<std::optional<std::string>> midi_output_port(const project::MidiTrack& track) {
    if (!track.midi_output || track.midi_output->empty()) return std::optional<std::string>{};
    if (*track.midi_output == project::midi_output_off) return std::nullopt;
    return std::optional<std::string>{*track.midi_output};
}

} // namespace korvanel::playback::detail
