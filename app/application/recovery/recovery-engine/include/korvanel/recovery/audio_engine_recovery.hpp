#pragma once
// The `RecoveryEngine` of the application: the audio engine running in the
// shared `AudioEngineState`, read and changed under the engine's mutex, one
// short call at a time. The device configuration is the one opened (the
// buffer the callback receives now); the master gain is the linear gain last
// queued to that engine's master (unity before any), kept on the control
// side; the clock state is the engine's shared transport state word. Without
// a running engine every answer is empty and every change does nothing. Any
// command thread.

#include "korvanel/recovery/recovery_services.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"

namespace korvanel::recovery {

class AudioEngineRecovery final : public RecoveryEngine {
public:
    explicit AudioEngineRecovery(audio_engine::AudioEngineState state) : state_(std::move(state)) {}

    [[nodiscard]] std::optional<EngineDeviceConfig> device_config() override;
    [[nodiscard]] std::optional<float> master_gain() override;
    // A refused send (a full command queue) leaves the gain as it was.
    void set_master_gain(float linear) override;
    [[nodiscard]] std::optional<AudioClockState> clock_state() override;
    void set_clock_state(AudioClockState state) override;

private:
    audio_engine::AudioEngineState state_;
};

} // namespace korvanel::recovery
