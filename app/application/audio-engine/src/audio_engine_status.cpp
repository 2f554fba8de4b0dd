/*
 * Puts engine conditions into the fixed words shown to callers.
 */
#include "korvanel/audio_engine/audio_engine_status.hpp"

namespace korvanel::audio_engine {

std::string stream_ended_reason(std::string_view device) {
    return "the audio stream of " + std::string(device) + " ended";
}

std::string_view clock_status_word(daw::engine::ClockState state) noexcept {
    switch (state) {
    case daw::engine::ClockState::Playing: return "playing";
    case daw::engine::ClockState::Paused: return "paused";
    case daw::engine::ClockState::Loading: return "loading";
    // Shares the answer below with any value outside the enum; without a default label the
    // compiler can still warn about a new state.
    case daw::engine::ClockState::Stopped: break;
    }
    return "stopped";
}

} // namespace korvanel::audio_engine
