#include "korvanel/audio_engine/transport_mirror.hpp"

#include <type_traits>

namespace korvanel::audio_engine {

using daw::engine::MasterCommand;
using daw::engine::TransportCommand;

std::optional<daw::engine::RefusedTransportCommand> dispatch_audio_mirror(playback::PlaybackAudioIntent intent,
                                                                          AudioEngineState& state) {
    return state.with_engine([&](AudioEngine* engine) -> std::optional<daw::engine::RefusedTransportCommand> {
        if (engine == nullptr) return std::nullopt;
        const std::uint32_t rate = engine->device_config().sample_rate;
        std::optional<std::uint64_t> clock_position;
        TransportCommand command = std::visit(
            [&](auto& value) -> TransportCommand {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, playback::audio_intent::Play>) {
                    clock_position = playback::intent_sample_position(value.seconds, rate);
                    return MasterCommand::TransportPlay{*clock_position};
                } else if constexpr (std::is_same_v<V, playback::audio_intent::Seek>) {
                    clock_position = playback::intent_sample_position(value.seconds, rate);
                    return MasterCommand::TransportSeek{*clock_position};
                } else if constexpr (std::is_same_v<V, playback::audio_intent::Pause>) {
                    return MasterCommand::TransportPause{};
                } else if constexpr (std::is_same_v<V, playback::audio_intent::Stop>) {
                    return MasterCommand::TransportStop{};
                } else if constexpr (std::is_same_v<V, playback::audio_intent::AdvanceMidiEpoch>) {
                    return MasterCommand::AdvanceMidiEpoch{value.epoch};
                } else {
                    return MasterCommand::SetProcessTimeline{std::move(value.timeline)};
                }
            },
            intent);
        auto sent = engine->send_transport(std::move(command), clock_position);
        if (!sent) return std::move(sent.error());
        return std::nullopt;
    });
}

} // namespace korvanel::audio_engine
