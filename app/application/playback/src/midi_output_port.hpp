#pragma once
// Where a MIDI track's hardware messages go, as the initial programs and the
// audition both address it.

#include "korvanel/project/track.hpp"

#include <optional>
#include <string>

namespace korvanel::playback::detail {

// None for an output "__off__" (the track sends nothing); otherwise the port
// by name, or no port (every output) when the track names none.
[[nodiscard]] std::optional<std::optional<std::string>> midi_output_port(const project::MidiTrack& track);

} // namespace korvanel::playback::detail
