#pragma once
// Applies one automation command of the offline render to its mixer, the way
// the audio thread applies it live: plug-in parameters on the instrument,
// MIDI processor or effect slot the command names (bus chains, instrument
// nodes' chains, a source's own chain), and track or owner gain and pan at a
// sample offset. Commands for missing targets and every other command kind
// change nothing. Render thread; no allocation.

#include "daw/core/source_id.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/mixer/mixer.hpp"

#include <span>

namespace korvanel::mixdown {

void apply_automation_command(daw::mixer::Mixer& mixer, std::span<const daw::core::AudioSourceId> instrument_sources,
                              const daw::engine::MasterCommand& command) noexcept;

} // namespace korvanel::mixdown
