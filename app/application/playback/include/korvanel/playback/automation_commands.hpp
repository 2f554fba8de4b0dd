#pragma once
// The audio-thread changes that scheduled automation ends as: a track's gain
// or pan at a frame offset inside the next block, or a plug-in parameter. A
// gain or pan aimed at the track's own input source addresses the whole track
// (every source of it) by its id; one aimed at another source (an instrument
// node) addresses that source alone, and copies no id. Pure functions on the engine worker or
// the offline render; they never fail.

#include "daw/core/source_id.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/scheduler/automation_event.hpp"

#include <cstdint>
#include <string>

namespace korvanel::playback {

[[nodiscard]] daw::engine::MasterCommand track_gain_command(const std::string& track_id, daw::core::AudioSourceId source,
                                                            std::uint32_t sample_offset, float gain_db);
[[nodiscard]] daw::engine::MasterCommand track_pan_command(const std::string& track_id, daw::core::AudioSourceId source,
                                                           std::uint32_t sample_offset, float pan);

// Gain through the gain taper, pan as -1 ... 1, a parameter's value as it is.
[[nodiscard]] daw::engine::MasterCommand automation_command(const daw::scheduler::CompiledAutomationTarget& target,
                                                            float value, std::uint32_t sample_offset);

} // namespace korvanel::playback
