/*
 * Chooses the MIDI sync commands for starting and stopping the transport; the caller has to send
 * them in the order returned.
 */
#include "korvanel/playback/transport_midi_sync.hpp"

namespace korvanel::playback::transport_midi_sync {

namespace {

using daw::scheduler::MidiCommand;
using Message = MidiCommand::TransportMessage;

MidiCommand sync(Message message) { return MidiCommand{MidiCommand::SyncTransport{message}}; }

} // namespace

// From a stop, the song position goes out before start so that followers begin at the right beat.
// After a pause, continue resumes where they halted; if already playing, nothing is sent.
std::vector<MidiCommand> play_transition_commands(daw::transport::TransportStatus previous, double position_beats) {
    switch (previous) {
    case daw::transport::TransportStatus::Stopped:
        return {MidiCommand{MidiCommand::SongPosition{position_beats}}, sync(Message::start)};
    case daw::transport::TransportStatus::Paused:
        return {sync(Message::continue_)};
    case daw::transport::TransportStatus::Playing:
        break;
    }
    return {};
}

std::vector<MidiCommand> stop_transition_commands(bool was_playing) {
    std::vector<MidiCommand> commands;
    // Stop is sent only if playback was running, but the clock is reset either way.
    if (was_playing) commands.push_back(sync(Message::stop));
    commands.push_back(MidiCommand{MidiCommand::ResetClock{}});
    return commands;
}

} // namespace korvanel::playback::transport_midi_sync
