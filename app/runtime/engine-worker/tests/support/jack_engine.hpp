#pragma once
// What the engine worker's JACK tests share: a fixture skipped without the
// test server, an audio engine started on it (its start-up lines swallowed)
// and a bounded wait for a condition another thread makes true.

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/engine/audio_engine.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace korvanel::engine_worker::testing {

class JackServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DAW_REQUIRE_TEST_JACK_SERVER(jack);
        server = jack;
        // RtMidi reaches the server libjack names as default.
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    }
    std::string server;
};

using daw::testing::eventually;

inline std::unique_ptr<daw::engine::AudioEngine> jack_engine(const std::string& server) {
    auto backend = std::make_shared<daw::audio_jack::JackAudioBackend>(
        daw::audio_jack::JackBackendOptions{server, daw::audio_jack::testing::unique_client_name("worker-engine")});
    ::testing::internal::CaptureStderr();
    auto started = daw::engine::AudioEngine::start_with_backend_and_device_selection(
        backend, std::nullopt, std::nullopt, {48'000, 256, 2}, {48'000, 256, 2}, {}, daw::audio_api::OutputPortTable{});
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(started) << started.error().display();
    return started ? std::move(*started) : nullptr;
}

} // namespace korvanel::engine_worker::testing
