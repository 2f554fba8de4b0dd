#pragma once
// The automation command builders of the audio engine, under the names the
// playback session uses.

#include "daw/engine/automation_commands.hpp"

namespace korvanel::playback {

using daw::engine::automation_change;
using daw::engine::automation_command;
using daw::engine::track_gain_command;
using daw::engine::track_pan_command;

} // namespace korvanel::playback
