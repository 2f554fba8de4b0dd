#pragma once
// What the MIDI mapping router reads from the installed project: a track's
// mixer values and the current value of a mapped target, normalized the way
// the router compares and reports it (gain through the gain taper, pan
// -1 ... 1 as 0 ... 1, plug-in parameters as stored). Engine worker thread, on
// the installed project; none when the target cannot be found.

#include "korvanel/project/project.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace korvanel::playback {

struct TrackMixerValues {
    float gain_db = 0.0F;
    float pan = 0.0F;

    friend bool operator==(const TrackMixerValues&, const TrackMixerValues&) = default;
};

// The first track with that id, whatever its kind.
[[nodiscard]] std::optional<TrackMixerValues> track_mixer_values(std::span<const project::Track> tracks,
                                                                 std::string_view track_id);

// 0 ... 1 for "gain" and "pan" of an existing track, and for "pluginParam"
// (with a parameter and an instance id) found in the parameter snapshot of the
// first instrument-track slot with that instance id (instrument, then MIDI
// processors, then effects; the target's track id is not consulted); none for
// anything else.
[[nodiscard]] std::optional<double> current_normalized_for_target(const project::Project& project,
                                                                  const project::AutomationTarget& target);

} // namespace korvanel::playback
