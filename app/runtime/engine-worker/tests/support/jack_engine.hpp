#pragma once
// What the engine worker's JACK tests share: an audio engine started on the
// test server (its start-up lines swallowed) and a bounded wait for a
// condition another thread makes true.

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/engine/audio_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace korvanel::engine_worker::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
