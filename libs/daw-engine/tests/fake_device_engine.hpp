#pragma once
// An `AudioEngine` on the fake back end for tests: one output device whose
// blocks the test pumps on its own thread (or a pacing thread renders), a
// master route onto a stereo pair, and helpers that pump blocks, read the
// rendered device buffer and send commands that must be queued.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/audio_engine.hpp"

namespace daw::engine::testing {

using audio_device::FakeAudioBackend;

// A routing of the master to the port "main", bound to channels `left` and `right`.
struct MasterRoute {
    mixer::LogicalOutputRouting routing;
    audio_api::OutputPortTable ports;
};

inline MasterRoute master_route(std::uint16_t left = 0, std::uint16_t right = 1) {
    const core::OutputPortId port{"main"};
    MasterRoute route;
    route.routing.push_back(mixer::LogicalOutputRoute{mixer::LogicalOutputSource::master(), port});
    route.ports = audio_api::OutputPortTable::from_bindings({audio_api::OutputPortBinding{
        port, "Main", audio_api::AudioPortLayout{}, audio_api::PhysicalOutputEndpoint::stereo_pair(left, right)}});
    return route;
}

struct FakeDeviceOptions {
    std::uint16_t channels = 2;
    std::uint32_t rate = 48'000;
    std::uint32_t buffer_frames = 256;
    audio_device::FakeOutputDriver driver = audio_device::FakeOutputDriver::Test;
    bool open_device_by_id = true; // false: open the system default
};

class FakeDeviceEngine {
public:
    static constexpr const char* kDeviceName = "Fake Out";

    explicit FakeDeviceEngine(FakeDeviceOptions options = {}, std::optional<MasterRoute> route = master_route())
        : options_(options), backend_(std::make_shared<FakeAudioBackend>()) {
        // Room for the longest block, so pumping never allocates here.
        device_buffer_.reserve(std::size_t(FakeAudioBackend::kMaxPumpFrames) * options.channels);
        audio_device::FakeDevice device = audio_device::fake_output_device(
            kDeviceName, options.channels, {{options.channels, options.rate, options.rate, std::nullopt}}, true);
        device.buffer_frames = options.buffer_frames;
        device_id_ = device.info.id;
        backend_->add_device(std::move(device));
        backend_->set_output_driver(options.driver);
        MasterRoute r = route ? std::move(*route) : MasterRoute{};
        auto started = AudioEngine::start_with_backend_and_device_selection(
            backend_, device_id_, options.open_device_by_id ? std::optional(device_id_) : std::nullopt,
            {options.rate, 512, options.channels}, {options.rate, 512, options.channels}, std::move(r.routing),
            std::move(r.ports));
        if (!started) {
            ADD_FAILURE() << started.error().display();
            return;
        }
        engine_ = std::move(*started);
    }

    // Renders one block of `frames` on the calling thread; returns the device buffer.
    std::span<const float> pump(std::uint32_t frames) {
        device_buffer_.assign(std::size_t(frames) * options_.channels, 0.0f);
        EXPECT_EQ(backend_->pump(device_id_, frames, device_buffer_), 1u);
        return device_buffer_;
    }
    void pump_blocks(int count, std::uint32_t frames = 256) {
        for (int i = 0; i < count; ++i) (void)pump(frames);
    }

    void send(MasterCommand command) { ASSERT_TRUE(engine_->send(std::move(command)).has_value()); }
    void send_transport(TransportCommand command, std::optional<std::uint64_t> position = {}) {
        ASSERT_TRUE(engine_->send_transport(std::move(command), position).has_value());
    }

    AudioEngine& engine() { return *engine_; }
    [[nodiscard]] bool started() const { return engine_ != nullptr; }
    // Drops the engine (its stream stops first).
    void drop() { engine_.reset(); }
    FakeAudioBackend& backend() { return *backend_; }
    const audio_device::AudioDeviceId& device_id() const { return device_id_; }
    std::uint16_t channels() const { return options_.channels; }

private:
    FakeDeviceOptions options_;
    std::shared_ptr<FakeAudioBackend> backend_;
    audio_device::AudioDeviceId device_id_;
    std::unique_ptr<AudioEngine> engine_;
    std::vector<float> device_buffer_;
};

} // namespace daw::engine::testing
