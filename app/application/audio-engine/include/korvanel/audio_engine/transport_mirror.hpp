#pragma once
// The transport mirror: turns the audio-side intents of the playback
// session's transport plan into transport commands of the running engine,
// seconds converted to samples at the engine rate (saturating). Play and Seek store their
// position into the engine clock only when the command is sure to be queued.
// A command the full ring refuses comes back to the caller, which sends it
// again later; without an engine the intent is dropped. Runs on the engine
// worker thread and holds the engine slot while sending.

#include <optional>

#include "daw/engine/master_command_queue.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/playback/playback_audio_intent.hpp"

namespace korvanel::audio_engine {

// The engine's transport command for an intent, with the position its clock
// takes when the command is queued (Play and Seek only).
struct MirrorCommand {
    daw::engine::TransportCommand command;
    std::optional<std::uint64_t> clock_position;
};
[[nodiscard]] MirrorCommand mirror_command(playback::PlaybackAudioIntent intent, std::uint32_t engine_rate);

// Nothing when the command was queued or no engine runs; the refused command
// with the ring's error otherwise.
[[nodiscard]] std::optional<daw::engine::RefusedTransportCommand> dispatch_audio_mirror(playback::PlaybackAudioIntent intent,
                                                                                       AudioEngineState& state);

} // namespace korvanel::audio_engine
