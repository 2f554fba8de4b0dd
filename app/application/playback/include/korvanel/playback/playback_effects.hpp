#pragma once
// The hardware-MIDI side of the playback session: what every transport advance
// sends through the sequencer (notes due by now; at a loop wrap the notes that
// will not sound again right after the wrap are released; at the end of the
// project everything due is sent, then a panic), and the bank and program
// changes of MIDI tracks when playback starts. Engine worker thread; sending
// never fails (the MIDI sink queues).

#include "korvanel/project/project.hpp"

#include "daw/scheduler/midi_command_sink.hpp"
#include "daw/scheduler/midi_sequencer.hpp"
#include "daw/transport/transport.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::playback::effects {

void apply_advance_effects(const daw::transport::TransportAdvance& advance,
                           daw::scheduler::midi_scheduler::Sequencer& sequencer, daw::scheduler::MidiCommandSink& sink);

// Each MIDI track in document order whose initial program is enabled, that is
// not muted and, while any MIDI track is soloed, is soloed itself, gets its
// bank and program; the ids of those tracks.
std::vector<std::string> send_initial_programs(const project::Project& project, daw::scheduler::MidiCommandSink& sink);

// A program change (after bank select where given) on the track's channel and
// output port (every port when it has none); nothing for an output "__off__".
void send_track_program(const project::MidiTrack& track, std::optional<std::uint8_t> bank_msb,
                        std::optional<std::uint8_t> bank_lsb, std::uint8_t program,
                        daw::scheduler::MidiCommandSink& sink);

} // namespace korvanel::playback::effects
