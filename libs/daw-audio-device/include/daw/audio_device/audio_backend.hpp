#pragma once
// The audio back end the engine opens device streams through (JACK, RtAudio,
// or the in-process fake in tests). Listing and opening run on control threads
// and may block; the input callback runs on the device's own thread with every
// buffer and must not allocate, lock or block. A back end reports what it
// actually opened (device, rate, buffer size, channels), which may differ from
// what was asked. Failures are AudioError values.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_device_info.hpp"

namespace daw::audio_device {

// A running stream. Dropping it stops the stream and releases its callback:
// once the destructor returns the callback is never called again.
class StreamHandle {
public:
    virtual ~StreamHandle() = default;
    // Whether the stream still runs; a stream the device dropped reports false.
    [[nodiscard]] virtual bool is_active() const noexcept = 0;
};

// Called on the device's input thread with interleaved 32-bit float samples
// and the stream's channel count.
using InputCallback = std::move_only_function<void(std::span<const float> interleaved, std::uint16_t channels)>;

struct OpenedInputStream {
    AudioDeviceId device_id; // the device actually opened
    std::unique_ptr<StreamHandle> stream;
    std::uint32_t sample_rate = 0;   // the rate the stream runs at
    std::uint32_t buffer_frames = 0; // the callback buffer size it runs with
    std::uint16_t channels = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    [[nodiscard]] virtual std::expected<std::vector<AudioDeviceInfo>, audio_api::AudioError> list_devices(
        AudioDeviceDirection direction) = 0;

    // Opens and starts a 32-bit float input stream on `device`, or on the system
    // default input when none is given. An unsupported rate is replaced by one
    // the device supports.
    [[nodiscard]] virtual std::expected<OpenedInputStream, audio_api::AudioError> start_input_stream(
        const std::optional<AudioDeviceId>& device, const DeviceConfig& config, InputCallback callback) = 0;
};

} // namespace daw::audio_device
