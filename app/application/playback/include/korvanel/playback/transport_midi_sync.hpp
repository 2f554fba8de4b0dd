#pragma once
// The MIDI clock followers' side of transport changes: Song Position and Start
// when playback starts from stopped, Continue from paused, nothing while it
// already plays; Stop when playing ends, then always a clock reset. Pure
// functions on the engine worker.

#include "daw/scheduler/midi_command_sink.hpp"
#include "daw/transport/transport_status.hpp"

#include <vector>

namespace korvanel::playback::transport_midi_sync {

[[nodiscard]] std::vector<daw::scheduler::MidiCommand> play_transition_commands(
    daw::transport::TransportStatus previous, double position_beats);
[[nodiscard]] std::vector<daw::scheduler::MidiCommand> stop_transition_commands(bool was_playing);

} // namespace korvanel::playback::transport_midi_sync
