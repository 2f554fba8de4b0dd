/*
 * Turns what the transport reports about an advance into MIDI output, and sends the program
 * changes that the tracks of a project start with. An advance becomes flushes, seeks and note
 * releases on the sequencer, in the order in which playback crossed them, and the resulting
 * commands go to the sink that is passed in. The program changes depend on mute, solo and output
 * port. Nothing is kept here between calls: the sequencer holds its own place.
 */
#include "korvanel/playback/playback_effects.hpp"

#include "midi_output_port.hpp"

#include <algorithm>
#include <variant>

namespace korvanel::playback::effects {

namespace {

using daw::scheduler::MidiCommand;
namespace transport = daw::transport;

} // namespace

// An advance that is none of the three kinds below, such as an idle one, sends nothing and leaves
// the sequencer where it was.
void apply_advance_effects(const transport::TransportAdvance& advance,
                           daw::scheduler::midi_scheduler::Sequencer& sequencer,
                           daw::scheduler::MidiCommandSink& sink) {
    if (const auto* advanced = std::get_if<transport::TransportAdvanced>(&advance)) {
        sequencer.flush_until(sink, advanced->position);
    } else if (const auto* end = std::get_if<transport::TransportReachedEnd>(&advance)) {
        sequencer.flush_through(sink, end->end);
        // The seek has to follow the flush: it moves the sequencer to the return position, and the
        // events up to the end must be out by then.
        sequencer.seek(end->return_position);
        sink.panic_all();
    } else if (const auto* looped = std::get_if<transport::TransportLooped>(&advance)) {
        sequencer.flush_until(sink, looped->loop_end);
        // What sounds again right after the wrap keeps ringing.
        auto keep = sequencer.note_ons_in_range(looped->loop_start, looped->position);
        keep.merge(sequencer.chase_keys_at(looped->loop_start));
        sequencer.release_ringing_except(keep, sink);
        // With a loop from beat 4 to 8 and a position of 4.5 after the wrap, the old pass was
        // flushed to 8, the notes to keep came from 4 to 4.5 and from the keys chased at 4, and
        // the new pass now plays from 4 to 4.5.
        sequencer.seek(looped->loop_start);
        sequencer.flush_until(sink, looped->position);
    }
}

std::vector<std::string> send_initial_programs(const project::Project& project, daw::scheduler::MidiCommandSink& sink) {
    const auto& tracks = project.model.tracks;
    // Only MIDI tracks count for this solo.
    const bool solo_active = std::any_of(tracks.begin(), tracks.end(), [](const project::Track& track) {
        const auto* midi = std::get_if<project::MidiTrack>(&track);
        // Mute is not looked at here, so a track both soloed and muted silences the others and
        // sends nothing itself.
        return midi != nullptr && midi->solo;
    });
    std::vector<std::string> sent;
    for (const project::Track& track : tracks) {
        const auto* midi = std::get_if<project::MidiTrack>(&track);
        if (midi == nullptr || !midi->initial_program || !midi->initial_program->enabled || midi->mute) continue;
        if (solo_active && !midi->solo) continue;
        const project::InitialProgram& program = *midi->initial_program;
        send_track_program(*midi, program.bank_msb, program.bank_lsb, program.program, sink);
        sent.push_back(midi->id);
    }
    return sent;
}

void send_track_program(const project::MidiTrack& track, std::optional<std::uint8_t> bank_msb,
                        std::optional<std::uint8_t> bank_lsb, std::uint8_t program,
                        daw::scheduler::MidiCommandSink& sink) {
    const auto port = detail::midi_output_port(track);
    // A track without an output port has no destination, so the sink is left untouched.
    if (!port) return;
    sink.send(MidiCommand{MidiCommand::ProgramChange{track.midi_channel, program, bank_msb, bank_lsb, *port}});
}

} // namespace korvanel::playback::effects
