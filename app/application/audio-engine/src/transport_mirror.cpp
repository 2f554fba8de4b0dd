/*
 * Mirrors playback intents to the audio engine as transport commands. The conversion and the send
 * both happen inside one access to the engine, so seconds become samples at the rate of the same
 * engine that receives the command. Play and Seek carry a sample position, which is also handed
 * over beside the command, while the other intents leave it empty.
 */
#include "korvanel/audio_engine/transport_mirror.hpp"

#include <type_traits>

namespace korvanel::audio_engine {

using daw::engine::MasterCommand;
using daw::engine::TransportCommand;

// The intent is taken by value and visited by non-const reference, which lets the timeline be
// moved out instead of copied.
MirrorCommand mirror_command(playback::PlaybackAudioIntent intent, std::uint32_t engine_rate) {
    std::optional<std::uint64_t> clock_position;
    TransportCommand command = std::visit(
        [&](auto& value) -> TransportCommand {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, playback::audio_intent::Play>) {
                clock_position = playback::intent_sample_position(value.seconds, engine_rate);
                return MasterCommand::TransportPlay{*clock_position};
            } else if constexpr (std::is_same_v<V, playback::audio_intent::Seek>) {
                clock_position = playback::intent_sample_position(value.seconds, engine_rate);
                return MasterCommand::TransportSeek{*clock_position};
            } else if constexpr (std::is_same_v<V, playback::audio_intent::Pause>) {
                return MasterCommand::TransportPause{};
            } else if constexpr (std::is_same_v<V, playback::audio_intent::Stop>) {
                return MasterCommand::TransportStop{};
            } else if constexpr (std::is_same_v<V, playback::audio_intent::AdvanceMidiEpoch>) {
                return MasterCommand::AdvanceMidiEpoch{value.epoch};
            } else {
                // Takes whatever intent the branches above did not name, so a new kind without a
                // timeline member fails to compile here until it gets its own branch.
                return MasterCommand::SetProcessTimeline{std::move(value.timeline)};
            }
        },
        intent);
    return MirrorCommand{std::move(command), clock_position};
}

std::optional<daw::engine::RefusedTransportCommand> dispatch_audio_mirror(playback::PlaybackAudioIntent intent,
                                                                          AudioEngineState& state) {
    return state.with_engine([&](AudioEngine* engine) -> std::optional<daw::engine::RefusedTransportCommand> {
        // With no engine there is nothing to mirror to, and the caller gets the same nullopt as
        // for a command that was accepted.
        if (engine == nullptr) return std::nullopt;
        MirrorCommand mirrored = mirror_command(std::move(intent), engine->device_config().sample_rate);
        auto sent = engine->send_transport(std::move(mirrored.command), mirrored.clock_position);
        // A refused command goes back to the caller, who decides what to do with it.
        if (!sent) return std::move(sent.error());
        return std::nullopt;
    });
}

} // namespace korvanel::audio_engine
