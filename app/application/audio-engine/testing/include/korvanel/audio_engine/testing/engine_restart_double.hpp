#pragma once
// A stand-in for the engine restart of a new configuration, for tests of the
// configuration transition and command: it drops the running engine, opens a
// new one through the device runtime (as wide as the ports mapped onto the
// device to open need, when the device has the channels), recompiles on the
// device opened, installs the routing and raises the engine epoch. It records
// each call and can be made to fail. The test's thread only.

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/engine_config_transition.hpp"

namespace korvanel::audio_engine::testing {

class EngineRestartDouble {
public:
    struct Call {
        std::optional<AudioDeviceId> device_to_open;
        std::uint16_t open_channels = 0;
    };

    // `sized_when_default` stands for the system default when sizing the open.
    EngineRestartDouble(AudioEngineState& state, AudioEngineDeviceRuntime& runtime, AudioDeviceId sized_when_default)
        : state_(&state), runtime_(&runtime), sized_when_default_(std::move(sized_when_default)) {}

    // A restart function calling this double, which must outlive it.
    [[nodiscard]] EngineRestart restart() {
        return [this](const EngineRestartRequest& request) { return (*this)(request); };
    }

    std::expected<CompiledDeviceRouting, std::string> operator()(const EngineRestartRequest& r) {
        if (failure) return std::unexpected(*failure);
        const EngineConfigRequest& config = r.config;
        const AudioDeviceId sized = r.device_to_open.value_or(sized_when_default_);
        const std::uint16_t required = DeviceRoutingCompiler::required_output_channels(
            config.output_ports, config.mapping, config.allowlist, sized);
        std::uint16_t open = 2;
        if (const auto* device = r.inventory.output(sized); device != nullptr && device->max_channels >= required) {
            open = std::max<std::uint16_t>(2, required);
        }
        calls.push_back({r.device_to_open, open});
        state_->take_engine().reset();
        DeviceConfig open_config = config.requested_config;
        open_config.channels = open;
        auto opened = runtime_->open_silent(
            {config.requested_output_device, r.device_to_open, config.requested_config, open_config});
        if (!opened) return std::unexpected("audio engine restart: " + opened.error().display());
        const AudioDeviceId resolved = (*opened)->resolved_device_id();
        CompiledDeviceRouting routing = compile_engine_config(
            DeviceRoutingCompiler{}, config, r.inventory,
            ActiveOutputDevice{resolved, (*opened)->device_config().channels}, resolved, r.pin);
        state_->store_engine(std::move(*opened));
        auto applied = state_->apply_output_routing(config.logical_routing,
                                                    daw::audio_api::OutputPortTable(routing.output_bindings));
        if (!applied) return std::unexpected(applied.error());
        state_->raise_engine_epoch();
        return routing;
    }

    std::vector<Call> calls;
    std::optional<std::string> failure; // the text every call fails with

private:
    AudioEngineState* state_;
    AudioEngineDeviceRuntime* runtime_;
    AudioDeviceId sized_when_default_;
};

} // namespace korvanel::audio_engine::testing
