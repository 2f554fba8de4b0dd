#pragma once
// The wire records of the engine status and the transport clock readings:
// whether an engine runs and on which device, the state of its output and
// input routes, the configuration it opened (the buffer as the callback
// receives it now), and the clock's state, position and rate. An engine
// whose device stream has ended (the device or its server went away) is not
// running; the status says why until a configuration starts another. Plain
// values, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/json_fields.hpp"
#include "daw/engine/shared_audio_clock.hpp"

namespace korvanel::audio_engine {

namespace json = daw::core::json;

inline constexpr std::string_view kRouteActive = "active";
inline constexpr std::string_view kRouteUnavailable = "unavailable";

struct AudioEngineStatus {
    bool running = false;
    std::optional<std::string> resolved_output_device_id; // only while the output route is active
    std::string output_route_state{kRouteUnavailable};
    std::string input_route_state{kRouteUnavailable};
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_frames = 0;
    std::uint16_t channels = 0;
    std::optional<std::string> stopped_reason; // only while an engine is held whose stream has ended
    friend bool operator==(const AudioEngineStatus&, const AudioEngineStatus&) = default;
};

// The reason an engine on `device` no longer runs.
[[nodiscard]] std::string stream_ended_reason(std::string_view device);

constexpr auto json_fields(json::Tag<AudioEngineStatus>) {
    return json::fields<AudioEngineStatus>(
        "struct AudioEngineStatus", json::required("running", &AudioEngineStatus::running),
        json::optional("resolvedOutputDeviceId", &AudioEngineStatus::resolved_output_device_id),
        json::required("outputRouteState", &AudioEngineStatus::output_route_state),
        json::required("inputRouteState", &AudioEngineStatus::input_route_state),
        json::required("sampleRate", &AudioEngineStatus::sample_rate),
        json::required("bufferFrames", &AudioEngineStatus::buffer_frames),
        json::required("channels", &AudioEngineStatus::channels),
        json::optional("stoppedReason", &AudioEngineStatus::stopped_reason, json::when_present));
}

struct AudioClockState {
    std::string status{"stopped"}; // "stopped", "playing", "paused" or "loading"
    std::uint64_t position_samples = 0;
    std::uint32_t sample_rate = 0;
    friend bool operator==(const AudioClockState&, const AudioClockState&) = default;
};

constexpr auto json_fields(json::Tag<AudioClockState>) {
    return json::fields<AudioClockState>("struct AudioClockState", json::required("status", &AudioClockState::status),
                                         json::required("positionSamples", &AudioClockState::position_samples),
                                         json::required("sampleRate", &AudioClockState::sample_rate));
}

// The wire word of a clock state.
[[nodiscard]] std::string_view clock_status_word(daw::engine::ClockState state) noexcept;

} // namespace korvanel::audio_engine
