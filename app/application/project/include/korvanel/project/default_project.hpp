#pragma once
// What the new project (Project::new_default) is built from: its MIDI tracks and the
// version-4 ids every project gets. Pure functions, any thread; they cannot fail.

#include "korvanel/project/track.hpp"

#include <cstdint>
#include <string>

namespace korvanel::project {

// A MIDI track with the given identity and channel and every other field at
// its default: no clips, lanes or sends, no ports, unity gain, centred.
[[nodiscard]] MidiTrack default_midi_track(std::string id, std::string name, std::string color,
                                           std::uint8_t midi_channel);

// A random version-4 UUID in lower-case hexadecimal with hyphens (36 characters).
[[nodiscard]] std::string new_project_id();

} // namespace korvanel::project
