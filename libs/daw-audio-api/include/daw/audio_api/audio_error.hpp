#pragma once
// The engine's error value: a kind and, for most kinds, a detail text carried
// unchanged. Commands report it by its display text. Plain value, any thread;
// building one allocates, so the audio thread never creates one.

#include <cstdint>
#include <string>
#include <string_view>

namespace daw::audio_api {

enum class AudioErrorKind : std::uint8_t {
    DeviceNotFound = 0,
    UnsupportedConfig = 1,
    StreamBuildFailed = 2,
    CommandQueueFull = 3,
    EngineNotStarted = 4,
    // Also carries the failures of the plug-in host and the plug-in control worker.
    IoError = 5,
};

class AudioError {
public:
    [[nodiscard]] static AudioError device_not_found(std::string detail);
    [[nodiscard]] static AudioError unsupported_config(std::string detail);
    [[nodiscard]] static AudioError stream_build_failed(std::string detail);
    [[nodiscard]] static AudioError command_queue_full();
    [[nodiscard]] static AudioError engine_not_started();
    [[nodiscard]] static AudioError io_error(std::string detail);

    [[nodiscard]] AudioErrorKind kind() const noexcept { return kind_; }
    // The carried text; empty for the kinds that carry none.
    [[nodiscard]] std::string_view detail() const noexcept { return detail_; }
    // "audio device not found: {detail}", "audio command queue is full", ...
    [[nodiscard]] std::string display() const;

    friend bool operator==(const AudioError&, const AudioError&) = default;

private:
    AudioError(AudioErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    AudioErrorKind kind_;
    std::string detail_;
};

} // namespace daw::audio_api
