#pragma once
// What a recovery session needs of the rest of the application, as interfaces
// the command layer implements: the autosaves of the open autosave folder, the
// running audio engine's master gain, clock state and device configuration,
// the plug-in host, and the event emitter of the user interface. Recovery
// commands call them on command threads; implementations serialise themselves.

#include "korvanel/project/project_document_codec.hpp"

#include "daw/plugin_api/plugin_host.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvanel::recovery {

class RecoveryAutosaves {
public:
    virtual ~RecoveryAutosaves() = default;
    // The newest recoverable autosave of the project, decoded with `inventory`.
    [[nodiscard]] virtual std::expected<project::ProjectLoadEnvelope, std::string> load_autosave(
        std::string_view project_key, std::span<const project::ProjectMigrationDevice> inventory) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> discard_autosave(std::string_view project_key) = 0;
};

// The states of the engine's shared clock.
enum class AudioClockState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2, Loading = 3 };

struct EngineDeviceConfig {
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_frames = 0;
};

// Every operation does nothing, or gives nothing, while no engine runs.
class RecoveryEngine {
public:
    virtual ~RecoveryEngine() = default;
    [[nodiscard]] virtual std::optional<EngineDeviceConfig> device_config() = 0;
    // The linear master gain the engine plays at now.
    [[nodiscard]] virtual std::optional<float> master_gain() = 0;
    // Sends the gain to the audio thread; a full command queue is ignored.
    virtual void set_master_gain(float linear) = 0;
    [[nodiscard]] virtual std::optional<AudioClockState> clock_state() = 0;
    virtual void set_clock_state(AudioClockState state) = 0;
};

class RecoveryPluginHost {
public:
    virtual ~RecoveryPluginHost() = default;
    // A shared reference to the host, or why it cannot be had.
    [[nodiscard]] virtual std::expected<std::shared_ptr<daw::plugin_api::PluginHost>, std::string> shared_host() = 0;
};

class RecoveryEventSink {
public:
    virtual ~RecoveryEventSink() = default;
    // A named event with its JSON payload; delivery failures are the sink's.
    virtual void emit_event(std::string_view name, std::string payload_json) = 0;
};

} // namespace korvanel::recovery
