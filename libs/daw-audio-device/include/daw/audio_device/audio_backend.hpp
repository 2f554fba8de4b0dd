#pragma once
// The audio back end the engine opens device streams through (JACK, RtAudio,
// or the in-process fake in tests), the running stream's handle and what an
// open reports. Listing and opening run on control threads and may block; the
// render and input callbacks run on the device's own real-time thread with
// every buffer and must not allocate, lock or block. A back end reports what it
// actually opened (device, rate, buffer size, channels), which may differ from
// what was asked. Failures are AudioError values; nothing throws.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_device_info.hpp"

namespace daw::audio_device {

// Device timing handed to every render and input callback. Back ends that
// cannot tell leave the values absent; consumers read an absent time as 0.
// `frame_time` counts frames on one clock shared by every stream of the back
// end (a JACK server's frame time): the frame time of the block's first frame,
// so blocks of an input and an output stream can be lined up sample-exact.
struct CallbackTiming {
    std::optional<std::uint64_t> callback_time;
    std::optional<std::uint64_t> playback_time;
    std::optional<std::uint64_t> frame_time;
};

// Fills `interleaved` (frames x the stream's channels samples) on the device's
// real-time thread, once per device buffer.
using RenderCallback =
    std::move_only_function<void(std::span<float> interleaved, std::uint32_t frames, CallbackTiming timing) noexcept>;

// Called on the device's input thread with interleaved 32-bit float samples,
// the stream's channel count and the device's timing of the block.
using InputCallback =
    std::move_only_function<void(std::span<const float> interleaved, std::uint16_t channels, CallbackTiming timing)>;

// Shared with a stream: true from the open until the stream fails (the device
// left, the server went away) or its handle is dropped; then false for good.
using LivenessFlag = std::shared_ptr<const std::atomic<bool>>;

// A running stream, owned by one control thread. Dropping it clears its
// liveness flag first, then stops the stream and releases its callback: once
// the destructor returns the callback is never called again.
class StreamHandle {
public:
    virtual ~StreamHandle() = default;
    // Stop and restart the callbacks; StreamBuildFailed with the system's text
    // when the system refuses.
    virtual std::expected<void, audio_api::AudioError> pause() = 0;
    virtual std::expected<void, audio_api::AudioError> play() = 0;
    // Whether the stream still runs; a stream the device dropped reports false.
    [[nodiscard]] virtual bool is_active() const noexcept = 0;
    // The stream's liveness flag; null when the back end keeps none.
    [[nodiscard]] virtual LivenessFlag liveness_token() const = 0;
    // The frames the callback currently receives per buffer. Follows a buffer
    // size the system changes while the stream runs; any thread.
    [[nodiscard]] virtual std::uint32_t buffer_frames() const noexcept = 0;
};

struct OpenedStream {
    AudioDeviceId device_id; // the device actually opened
    std::unique_ptr<StreamHandle> stream;
    DeviceConfig config; // the rate, the buffer the callback really receives, the channels
};

struct OpenedInputStream {
    AudioDeviceId device_id; // the device actually opened
    std::unique_ptr<StreamHandle> stream;
    std::uint32_t sample_rate = 0;   // the rate the stream runs at
    std::uint32_t buffer_frames = 0; // the callback buffer size it runs with
    std::uint16_t channels = 0;
};

// A registration for device-change notifications. Destroying it unregisters:
// once the destructor returns, its notify function is never called again.
class DeviceChangeSource {
public:
    virtual ~DeviceChangeSource() = default;
};

// Called on the host's notification thread whenever devices may have been
// added or removed or a default changed; must return at once without blocking.
using DeviceChangeNotify = std::function<void()>;

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // The host API's short name in diagnostics: "jack", "alsa", "pulse", "fake".
    [[nodiscard]] virtual std::string_view short_name() const noexcept = 0;

    // The devices of one direction in system order; IoError
    // "enumerate {Output|Input} audio devices: {}" when the host cannot list.
    [[nodiscard]] virtual std::expected<std::vector<AudioDeviceInfo>, audio_api::AudioError> list_devices(
        AudioDeviceDirection direction) = 0;

    // The default configuration of an output device (none: the system
    // default): its rate and channel count, with 512 buffer frames.
    [[nodiscard]] virtual std::expected<DeviceConfig, audio_api::AudioError> query_default_config(
        const std::optional<AudioDeviceId>& device) = 0;

    // Opens and starts a 32-bit float output stream on `device` (none: the
    // system default). The rate, channels and buffer are chosen by
    // choose_output_stream_config; fallbacks are reported on standard error, not
    // as errors. The callback is released with the stream, or at once when the
    // open fails.
    [[nodiscard]] virtual std::expected<OpenedStream, audio_api::AudioError> start_stream(
        const std::optional<AudioDeviceId>& device, const DeviceConfig& requested, RenderCallback render) = 0;

    // Opens and starts a 32-bit float input stream on `device`, or on the system
    // default input when none is given. An unsupported rate is replaced by one
    // the device supports.
    [[nodiscard]] virtual std::expected<OpenedInputStream, audio_api::AudioError> start_input_stream(
        const std::optional<AudioDeviceId>& device, const DeviceConfig& config, InputCallback callback) = 0;

    // Registers `notify` with the host's own device-change notifications.
    // Fails with a text when the host offers none, so callers poll instead.
    [[nodiscard]] virtual std::expected<std::unique_ptr<DeviceChangeSource>, std::string> start_device_change_source(
        DeviceChangeNotify notify);
};

} // namespace daw::audio_device
