#pragma once
// Everything the project's MIDI tracks send to the hardware MIDI outputs: their
// notes, their clips' controller lanes and the "midiCc" automation clips of the
// active arrangement, as one beat-sorted list for the sequencer. Messages are
// in the wire layout (status with the channel, 7-bit data bytes; pitch bend as
// LSB then MSB). Instrument tracks never contribute. Pure functions on the
// calling thread; they never fail.

#include "korvanel/project/project.hpp"

#include "daw/scheduler/midi_sequencer.hpp"

#include <cstdint>
#include <vector>

namespace korvanel::playback {

using daw::scheduler::midi_scheduler::EventTarget;
using daw::scheduler::midi_scheduler::ScheduledEvent;
using daw::scheduler::midi_scheduler::SequencerEvents;

// Appends the controller-lane messages of `clip` on `channel` (0 ... 15) to
// the port of index `port`, lane by lane: the rendered lanes when there are any, else the
// clip's own; each lane's points inside the clip, expanded every 1/24 beat
// (repeated interpolated values left out), clamped to 0 ... 16383 for pitch
// bend and 0 ... 127 otherwise, at most up to the clip end.
void schedule_cc_lanes(const project::MidiClip& clip, std::uint8_t channel, std::uint32_t port,
                       std::vector<ScheduledEvent>& out);

// The sequencer list: every MIDI track that plays (the selection of
// compile_project_notes_beat), sorted by beat and at one beat by the status's
// high four bits (note-off, note-on, controller, channel pressure, pitch bend),
// then notes before controllers and tracks in document order. Its port table
// holds each port of those tracks once, in ascending order (every output
// first). A track's controller-lane messages inside one of its "midiCc"
// automation clips (same controller, same channel) give way to that clip. A
// note plays when its note-off lands after its note-on.
[[nodiscard]] SequencerEvents compile_sequencer_events(const project::Project& project);

} // namespace korvanel::playback
