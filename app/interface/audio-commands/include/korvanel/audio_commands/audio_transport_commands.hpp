#pragma once
// The body of every transport command that answers once its request is
// queued on the engine worker ("audio_transport_play", "audio_transport_pause",
// "audio_transport_seek", "audio_transport_stop" and the "transport_" family):
// one `Command::Transport` with the request's values unchanged (no clamping:
// the playback session decides), once they are values a transport can hold: a
// tempo in the range of `check_bpm`, and a loop whose start is not after its
// end and that is empty or at least the shortest loop (`kShortestLoopBeats`);
// any other is refused with a text naming it and nothing is sent. Other
// failures are the texts of `Engine::send` ("engine not started", "sending on
// a closed channel"). Any command thread.

#include "korvanel/engine_worker/engine.hpp"

#include <expected>
#include <string>

namespace korvanel::audio_commands {

std::expected<void, std::string> send_transport(engine_worker::Engine& engine, engine_worker::TransportCommand command);

} // namespace korvanel::audio_commands
