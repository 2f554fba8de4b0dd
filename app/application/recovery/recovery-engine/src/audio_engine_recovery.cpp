/*
 * Each query passes `with_engine` a lambda that gets a null pointer when no engine runs, and turns
 * that null into an empty optional. Gain changes travel as a command through `send`, while clock
 * changes are written straight to the clock's state word inside `with_engine`.
 */
#include "korvanel/recovery/audio_engine_recovery.hpp"

#include "daw/engine/shared_audio_clock.hpp"

namespace korvanel::recovery {

using daw::engine::AudioEngine;
using daw::engine::ClockState;

// The clock getter and setter below cast between the two enums by number, so these four values
// must agree. Renumbering one enum alone stops the build here instead of silently turning one
// state into another.
static_assert(static_cast<int>(ClockState::Stopped) == static_cast<int>(AudioClockState::Stopped) &&
              static_cast<int>(ClockState::Playing) == static_cast<int>(AudioClockState::Playing) &&
              static_cast<int>(ClockState::Paused) == static_cast<int>(AudioClockState::Paused) &&
              static_cast<int>(ClockState::Loading) == static_cast<int>(AudioClockState::Loading));

std::optional<EngineDeviceConfig> AudioEngineRecovery::device_config() {
    return state_.with_engine([](const AudioEngine* engine) -> std::optional<EngineDeviceConfig> {
        if (engine == nullptr) return std::nullopt;
        // The two numbers are copied out inside the lambda, so the returned value does not depend
        // on the engine staying alive.
        const auto config = engine->device_config();
        return EngineDeviceConfig{config.sample_rate, config.buffer_frames};
    });
}

std::optional<float> AudioEngineRecovery::master_gain() {
    return state_.with_engine([](const AudioEngine* engine) -> std::optional<float> {
        if (engine == nullptr) return std::nullopt;
        return engine->last_master_gain();
    });
}

void AudioEngineRecovery::set_master_gain(float linear) {
    // Without an engine the send fails, as nothing should happen then.
    (void)state_.send(daw::engine::MasterCommand::SetMasterGain{linear});
}

std::optional<AudioClockState> AudioEngineRecovery::clock_state() {
    return state_.with_engine([](const AudioEngine* engine) -> std::optional<AudioClockState> {
        if (engine == nullptr) return std::nullopt;
        return static_cast<AudioClockState>(engine->clock()->state());
    });
}

void AudioEngineRecovery::set_clock_state(AudioClockState state) {
    state_.with_engine([state](const AudioEngine* engine) {
        if (engine != nullptr) engine->clock()->set_state(static_cast<ClockState>(state));
    });
}

} // namespace korvanel::recovery
