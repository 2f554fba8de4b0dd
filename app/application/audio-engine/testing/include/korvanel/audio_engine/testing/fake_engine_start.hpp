#pragma once
// Engines for tests on the in-process fake back end: one default stereo
// output device whose blocks the test pumps, started the way the application
// starts an engine (no routing, no port table), and wider cards.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/audio_engine.hpp"

namespace korvanel::audio_engine::testing {

using daw::audio_device::FakeAudioBackend;

inline constexpr const char* kFakeOutputName = "Fake Out";

// The engine's command ring has 64 slots and keeps 9 of them for the transport
// mirror, so 55 ordinary commands fit before it refuses.
inline constexpr int kOrdinaryRingSlots = 55;

// A fake back end with one default output device at `rate` whose callback
// receives `buffer_frames`.
inline std::shared_ptr<FakeAudioBackend> fake_backend_with_output(std::uint32_t rate = 48'000,
                                                                  std::uint32_t buffer_frames = 256) {
    auto backend = std::make_shared<FakeAudioBackend>();
    daw::audio_device::FakeDevice device =
        daw::audio_device::fake_output_device(kFakeOutputName, 2, {{2, rate, rate, std::nullopt}}, true);
    device.buffer_frames = buffer_frames;
    backend->add_device(std::move(device));
    return backend;
}

// An output card that opens 2 wide, or as wide as its `channels` when asked
// for more, at 44.1 to 96 kHz.
inline daw::audio_device::FakeDevice fake_card(const char* name, std::uint16_t channels, bool is_default) {
    return daw::audio_device::fake_output_device(
        name, 2, {{2, 44'100, 96'000, std::nullopt}, {channels, 44'100, 96'000, std::nullopt}}, is_default);
}

inline std::unique_ptr<daw::engine::AudioEngine> start_fake_engine(std::shared_ptr<FakeAudioBackend> backend,
                                                                   std::uint32_t rate = 48'000) {
    auto started = daw::engine::AudioEngine::start_with_backend_and_device_selection(
        std::move(backend), std::nullopt, std::nullopt, {rate, 512, 2}, {rate, 512, 2}, {},
        daw::audio_api::OutputPortTable{});
    if (!started) {
        ADD_FAILURE() << started.error().display();
        return nullptr;
    }
    return std::move(*started);
}

} // namespace korvanel::audio_engine::testing
