#pragma once
// The adapters of the transport commands over the registered
// `engine_worker::Engine` ("engine"). Sending adapters queue one transport
// request and answer null once it is queued (not applied): "transport_play",
// "transport_pause" (also routed as "audio_transport_pause"),
// "transport_seek" {"beats"}, "transport_set_bpm" {"bpm"},
// "transport_set_loop" {"enabled", "start", "end"}, "transport_dispatch"
// {"cmd": a transport command object}, "audio_transport_play" {"startBeat",
// "bpm"}, "audio_transport_seek" {"beat", "bpm"} ("bpm" is checked, then
// unused) and "audio_transport_stop". Values go out unchanged; a bad argument
// sends nothing; a failed send rejects with its text.
// "transport_initial_snapshot" answers the last published snapshot.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void transport_play(CommandContext& call);
void transport_pause(CommandContext& call);
void transport_seek(CommandContext& call);
void transport_set_bpm(CommandContext& call);
void transport_set_loop(CommandContext& call);
void transport_dispatch(CommandContext& call);
void transport_initial_snapshot(CommandContext& call);

void audio_transport_play(CommandContext& call);
void audio_transport_seek(CommandContext& call);
void audio_transport_stop(CommandContext& call);

} // namespace korvanel::ui::commands
