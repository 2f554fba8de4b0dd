/*
 * Reaches the audio hardware for the engine: one call takes stock of the devices of both
 * directions, the other opens an output and starts an engine on it. Each call makes its own
 * backend through the injected factory, and no scan result is kept between calls.
 */
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"

#include <algorithm>

namespace korvanel::audio_engine {

using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::AudioDeviceInfo;

SystemAudioEngineDeviceRuntime::SystemAudioEngineDeviceRuntime(AudioBackendFactory backends)
    : backends_(std::move(backends)) {}

std::expected<AudioDeviceScan, std::string> SystemAudioEngineDeviceRuntime::inventory() {
    auto backend = backends_();
    if (!backend) return std::unexpected(backend.error().display());
    auto outputs = (*backend)->list_devices(AudioDeviceDirection::Output);
    if (!outputs) return std::unexpected(outputs.error().display());
    std::optional<AudioDeviceId> system_default;
    // The id is copied out before the list is moved from below. The first output flagged as
    // default wins; with none flagged the default stays empty and the scan still succeeds.
    if (const auto found = std::ranges::find_if(*outputs, &AudioDeviceInfo::is_default); found != outputs->end()) {
        system_default = found->id;
    }
    auto inputs = (*backend)->list_devices(AudioDeviceDirection::Input);
    if (!inputs) return std::unexpected(inputs.error().display());
    std::vector<AudioDeviceInfo> devices = std::move(*outputs);
    // Outputs come first, then inputs, so the inventory is built from one list holding both
    // directions.
    devices.insert(devices.end(), std::make_move_iterator(inputs->begin()), std::make_move_iterator(inputs->end()));
    return AudioDeviceScan{daw::audio_graph::AudioDeviceInventory(devices), std::move(system_default)};
}

std::expected<std::unique_ptr<daw::engine::AudioEngine>, daw::audio_api::AudioError>
SystemAudioEngineDeviceRuntime::open_silent(const OutputOpenRequest& request) {
    auto backend = backends_();
    if (!backend) return std::unexpected(std::move(backend.error()));
    // The engine is told both what was asked for and what is really opened, since the two may
    // differ. Its port table starts empty, so no port is bound to an endpoint yet.
    return daw::engine::AudioEngine::start_with_backend_and_device_selection(
        std::move(*backend), request.requested_device_id, request.device_id_to_open, request.requested_config,
        request.config_to_open, {}, daw::audio_api::OutputPortTable{});
}

} // namespace korvanel::audio_engine
