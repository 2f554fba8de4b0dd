#pragma once
// The running audio engine inside `AudioEngineState`, reached one short call
// at a time: the engine state lock is held only for that call, never across a
// plug-in load or a wait for the plug-in control worker, so the engine worker
// and every other sender of master commands go on meanwhile. The commands
// hold the engine lifecycle lock for reading around these calls, which keeps
// a restart (and so a change of rate or block size) out between two of them.
// Failures are the engine's `AudioError` values ("audio engine not started"
// without an engine). Any command thread, never the audio thread.

#include "korvanel/audio_engine/audio_engine_state.hpp"

#include "daw/audio_api/audio_error.hpp"
#include "daw/engine/audio_engine.hpp"

#include <expected>
#include <string>
#include <utility>

namespace korvanel::ui::plugin_commands {

// The engine's configuration without an engine: 48000 Hz, 512 frames.
inline constexpr daw::audio_device::DeviceConfig kNoEngineDeviceConfig{48'000, 512, 2};

[[nodiscard]] inline bool engine_running(const audio_engine::AudioEngineState& state) {
    return state.with_engine([](const daw::engine::AudioEngine* engine) { return engine != nullptr; });
}

// "audio engine not started" without an engine.
[[nodiscard]] inline std::expected<void, std::string> require_running_engine(const audio_engine::AudioEngineState& state) {
    if (engine_running(state)) return {};
    return std::unexpected(daw::audio_api::AudioError::engine_not_started().display());
}

// Runs `request(engine)` under the engine state lock; "audio engine not
// started" without an engine.
template <typename Request>
[[nodiscard]] auto with_running_engine(const audio_engine::AudioEngineState& state, Request&& request)
    -> decltype(std::forward<Request>(request)(std::declval<daw::engine::AudioEngine&>())) {
    return state.with_engine([&](daw::engine::AudioEngine* engine)
                                 -> decltype(std::forward<Request>(request)(std::declval<daw::engine::AudioEngine&>())) {
        if (engine == nullptr) return std::unexpected(daw::audio_api::AudioError::engine_not_started());
        return std::forward<Request>(request)(*engine);
    });
}

// The running engine's configuration; kNoEngineDeviceConfig without one.
[[nodiscard]] inline daw::audio_device::DeviceConfig running_device_config(const audio_engine::AudioEngineState& state) {
    return state.with_engine([](const daw::engine::AudioEngine* engine) {
        return engine == nullptr ? kNoEngineDeviceConfig : engine->device_config();
    });
}

} // namespace korvanel::ui::plugin_commands
