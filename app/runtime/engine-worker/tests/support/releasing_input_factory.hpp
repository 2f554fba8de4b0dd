#pragma once
// Test support: an input-source factory for the capture runtime's tests that
// hands out no capture ring and counts how often the runtime released its
// capture keys. One test thread.

#include "korvanel/engine_worker/mixer_input_factory_port.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace korvanel::engine_worker::testing {

struct ReleasingInputFactory final : MixerInputFactoryPort {
    void tick_cleanup() override {}
    std::expected<std::shared_ptr<daw::audio_graph::InputRing>, std::string> acquire_capture_ring(
        std::string, daw::audio_device::InputRingKey) override {
        return std::unexpected(std::string("unused"));
    }
    void release_capture_key(std::string_view) override {}
    void release_capture_keys() override { ++releases; }
    int releases = 0;
};

} // namespace korvanel::engine_worker::testing
