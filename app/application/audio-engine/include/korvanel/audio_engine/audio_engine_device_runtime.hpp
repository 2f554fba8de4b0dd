#pragma once
// How the engine configuration takes a device inventory and opens engines,
// behind an interface so tests can run it over the fake back end.
// `SystemAudioEngineDeviceRuntime` does both on a fresh back end each time.
// Control threads; both operations may block on the device.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "daw/audio_device/audio_device_info.hpp"
#include "daw/audio_graph/audio_device_inventory.hpp"
#include "daw/engine/audio_engine.hpp"
#include "korvanel/audio_engine/audio_backend_factory.hpp"

namespace korvanel::audio_engine {

using daw::audio_device::AudioDeviceId;
using daw::audio_device::DeviceConfig;

// What an engine opens: the device and configuration asked for (remembered
// by the engine) and the ones actually opened (none: the system default).
struct OutputOpenRequest {
    std::optional<AudioDeviceId> requested_device_id;
    std::optional<AudioDeviceId> device_id_to_open;
    DeviceConfig requested_config;
    DeviceConfig config_to_open;
};

struct AudioDeviceScan {
    daw::audio_graph::AudioDeviceInventory inventory;
    std::optional<AudioDeviceId> system_default_output; // the first output marked default
};

class AudioEngineDeviceRuntime {
public:
    virtual ~AudioEngineDeviceRuntime() = default;
    // Both directions listed; the error is the back end's display text.
    [[nodiscard]] virtual std::expected<AudioDeviceScan, std::string> inventory() = 0;
    // A silent engine: no routing, no port table.
    [[nodiscard]] virtual std::expected<std::unique_ptr<daw::engine::AudioEngine>, daw::audio_api::AudioError>
    open_silent(const OutputOpenRequest& request) = 0;
};

class SystemAudioEngineDeviceRuntime final : public AudioEngineDeviceRuntime {
public:
    explicit SystemAudioEngineDeviceRuntime(AudioBackendFactory backends = system_audio_backend_factory());

    [[nodiscard]] std::expected<AudioDeviceScan, std::string> inventory() override;
    [[nodiscard]] std::expected<std::unique_ptr<daw::engine::AudioEngine>, daw::audio_api::AudioError> open_silent(
        const OutputOpenRequest& request) override;

private:
    AudioBackendFactory backends_;
};

} // namespace korvanel::audio_engine
