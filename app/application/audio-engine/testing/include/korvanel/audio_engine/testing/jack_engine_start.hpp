#pragma once
// The engine started as a client of a JACK test server, with the master on
// the client's first two ports ("{client}:out_1" and "{client}:out_2"). What
// the start writes on standard error is dropped. Users link daw::audio-jack.

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/engine_start.hpp"
#include "korvanel/audio_engine/testing/master_routing.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace korvanel::audio_engine::testing {

inline std::expected<void, std::string> start_on_jack(AudioEngineState& state, const std::string& server,
                                                      const std::string& client) {
    SystemAudioEngineDeviceRuntime runtime(
        [server, client]() -> std::expected<std::shared_ptr<daw::audio_device::AudioBackend>, daw::audio_api::AudioError> {
            return std::make_shared<daw::audio_jack::JackAudioBackend>(daw::audio_jack::JackBackendOptions{server, client});
        });
    ::testing::internal::CaptureStderr();
    auto started = start_default(state, runtime);
    (void)::testing::internal::GetCapturedStderr();
    if (!started) return started;
    auto [routing, ports] = master_to_main();
    return state.apply_output_routing(std::move(routing), std::move(ports));
}

} // namespace korvanel::audio_engine::testing
