#pragma once
// The audio-thread changes that automation lanes and MIDI mappings end as: a
// track's gain or pan at a frame offset inside the next block, or a plug-in
// parameter. A gain or pan aimed at the track's own input source addresses the
// whole track (every source of it) by its id; one aimed at another source (an
// instrument node, a clip) addresses that source alone and drops the id. Pure
// functions for the engine worker, the playback session and the offline
// render; they never fail.

#include "daw/core/source_id.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/scheduler/automation_event.hpp"

#include <cstdint>
#include <string>

namespace daw::engine {

[[nodiscard]] MasterCommand track_gain_command(std::string track_id, core::AudioSourceId source,
                                               std::uint32_t sample_offset, float gain_db);
[[nodiscard]] MasterCommand track_pan_command(std::string track_id, core::AudioSourceId source,
                                              std::uint32_t sample_offset, float pan);

// Gain through the gain taper, pan as -1 ... 1, a parameter's value as it is.
[[nodiscard]] MasterCommand automation_command(const scheduler::CompiledAutomationTarget& target, float value,
                                               std::uint32_t sample_offset);
// The same change as one of a ScheduleAutomation command (frame offset 0).
[[nodiscard]] MasterCommand::AutomationChange automation_change(const scheduler::CompiledAutomationTarget& target,
                                                                float value);

} // namespace daw::engine
