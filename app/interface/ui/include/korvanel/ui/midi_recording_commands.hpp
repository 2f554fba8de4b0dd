#pragma once
// The adapters of the MIDI, audition and recording commands. Thirteen queue
// one engine command on the registered `engine_worker::Engine` ("engine",
// taken before the arguments) and answer null once it is queued, with the
// values unchanged except the pre-roll of "recording_start" (absent or
// negative: 0); a bad argument sends nothing, a failed send rejects with its
// text. "recording_set_manual_offset" {"offsetSamples"} stores the offset in
// the registered `audio_recording::RecordingLatencyRegistry`, engine or not.
// "list_midi_ports" lists the system's MIDI ports ({"inputs",
// "outputs"}) through a registered `daw::midi_system::MidiPortLayer`, else the
// system's, and rejects with "MIDI support could not be initialized" when the
// layer cannot open its listing clients.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void engine_play_note(CommandContext& call);
void engine_stop_note(CommandContext& call);
void send_program_change(CommandContext& call);
void midi_learn_set_active(CommandContext& call);
void midi_monitor_set_enabled(CommandContext& call);
void transport_set_midi_output(CommandContext& call);
void transport_set_midi_port_roles(CommandContext& call);
void transport_set_midi_sync(CommandContext& call);
void transport_set_midi_mappings(CommandContext& call);
void transport_set_auto_input(CommandContext& call);
void recording_set_mode(CommandContext& call);
void recording_start(CommandContext& call);
void recording_stop(CommandContext& call);
void recording_set_manual_offset(CommandContext& call);
void list_midi_ports(CommandContext& call);

} // namespace korvanel::ui::commands
