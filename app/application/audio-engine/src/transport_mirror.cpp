#include "korvanel/audio_engine/transport_mirror.hpp"

#include <cmath>
#include <limits>

namespace korvanel::audio_engine {

using daw::engine::MasterCommand;
using daw::engine::TransportCommand;

std::uint64_t seconds_to_samples(double rate, double seconds) noexcept {
    const double samples = std::round(rate * seconds); // halves away from zero
    if (!(samples > 0.0)) return 0;                    // negative, zero and NaN
    // 2^64 is the first double above the range.
    if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples);
}

std::optional<daw::engine::RefusedTransportCommand> dispatch_audio_mirror(PlaybackAudioIntent intent,
                                                                          AudioEngineState& state) {
    return state.with_engine([&](AudioEngine* engine) -> std::optional<daw::engine::RefusedTransportCommand> {
        if (engine == nullptr) return std::nullopt;
        const double rate = engine->device_config().sample_rate;
        std::optional<std::uint64_t> clock_position;
        TransportCommand command = std::visit(
            [&](auto& value) -> TransportCommand {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, PlaybackAudioIntent::Play>) {
                    clock_position = seconds_to_samples(rate, value.seconds);
                    return MasterCommand::TransportPlay{*clock_position};
                } else if constexpr (std::is_same_v<V, PlaybackAudioIntent::Seek>) {
                    clock_position = seconds_to_samples(rate, value.seconds);
                    return MasterCommand::TransportSeek{*clock_position};
                } else if constexpr (std::is_same_v<V, PlaybackAudioIntent::Pause>) {
                    return MasterCommand::TransportPause{};
                } else if constexpr (std::is_same_v<V, PlaybackAudioIntent::Stop>) {
                    return MasterCommand::TransportStop{};
                } else if constexpr (std::is_same_v<V, PlaybackAudioIntent::AdvanceMidiEpoch>) {
                    return MasterCommand::AdvanceMidiEpoch{value.generation};
                } else {
                    return MasterCommand::SetProcessTimeline{std::move(value.timeline)};
                }
            },
            intent.value);
        auto sent = engine->send_transport(std::move(command), clock_position);
        if (!sent) return std::move(sent.error());
        return std::nullopt;
    });
}

} // namespace korvanel::audio_engine
