#pragma once
// The checks a project passes when its document is loaded or saved: at most 16
// MIDI processors per instrument track, clips that match their track's kind,
// no blank logical input port, and no cycle of track mixer inputs (broken by
// removing inputs rather than refused). The checks return the first
// violation's text and change nothing. Any thread, on a project it holds.

#include "korvanel/project/project.hpp"

#include <cstddef>
#include <expected>
#include <string>

namespace korvanel::project {

inline constexpr std::size_t max_midi_processors_per_track = 16;
// Repair passes before the cycle repair gives up.
inline constexpr std::size_t max_cycle_sanitize_passes = 64;

// "Instrument track '{}' has {} MIDI processors; maximum is 16"
[[nodiscard]] std::expected<void, std::string> check_midi_processor_limit(const ProjectModel& model);
// "Track '{}' is MIDI but has {} audio clips in arrangement '{}'" and the like.
[[nodiscard]] std::expected<void, std::string> validate_clip_kind_invariants(const ProjectModel& model);
// "Track '{}' has an empty logical inputPortId"
[[nodiscard]] std::expected<void, std::string> validate_logical_input_port_ids(const ProjectModel& model);

// Removes the mixer input of one track of every reported cycle, pass after
// pass, then writes every remaining warning to standard error as
// "[project] mixer_input warning: {}". Never fails.
void sanitize_mixer_input_cycles(ProjectModel& model);

} // namespace korvanel::project
