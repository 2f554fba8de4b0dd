#pragma once
// The bodies of "audio_transport_stop", "audio_transport_pause" and
// "audio_transport_seek": each decodes its named arguments and queues one
// transport command on the engine worker. "audio_transport_seek" reads "beat"
// and "bpm" (both required, "bpm" otherwise unused). Failures are the
// argument reader's message or the text of `Engine::send`. Any command thread.

#include "korvanel/engine_worker/engine.hpp"

#include "daw/core/json_read.hpp"

#include <expected>
#include <string>

namespace korvanel::audio_commands {

std::expected<void, std::string> audio_transport_stop(engine_worker::Engine& engine);
std::expected<void, std::string> audio_transport_pause(engine_worker::Engine& engine);
std::expected<void, std::string> audio_transport_seek(engine_worker::Engine& engine,
                                                      const daw::core::json::Value& arguments);

} // namespace korvanel::audio_commands
