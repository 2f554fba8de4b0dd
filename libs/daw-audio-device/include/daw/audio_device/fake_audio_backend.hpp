#pragma once
// An in-process AudioBackend for tests: scripted devices with their supported
// rates and buffer sizes, scripted failures, and input that the test delivers
// itself, on whichever thread it chooses, to every open stream of a device.
// All operations are thread-safe. `deliver_input` calls the callbacks under a
// per-stream lock, so a stream dropped on another thread is never called after
// its handle's destructor returns.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "daw/audio_device/audio_backend.hpp"

namespace daw::audio_device {

struct FakeDevice {
    AudioDeviceInfo info;
    std::vector<std::uint32_t> supported_rates; // empty: every rate; else the first replaces an unsupported one
    std::uint32_t buffer_frames = 0;            // 0: the requested buffer size
};

struct InputStreamRequest {
    std::optional<AudioDeviceId> device;
    DeviceConfig config;
};

class FakeAudioBackend final : public AudioBackend {
public:
    FakeAudioBackend();
    ~FakeAudioBackend() override;

    void add_device(FakeDevice device);
    // Makes every listing fail with `error` until cleared with none.
    void set_listing_failure(std::optional<audio_api::AudioError> error);
    // Makes the next start_input_stream fail with `error`.
    void fail_next_input_stream(audio_api::AudioError error);

    [[nodiscard]] std::expected<std::vector<AudioDeviceInfo>, audio_api::AudioError> list_devices(
        AudioDeviceDirection direction) override;
    [[nodiscard]] std::expected<OpenedInputStream, audio_api::AudioError> start_input_stream(
        const std::optional<AudioDeviceId>& device, const DeviceConfig& config, InputCallback callback) override;

    // Calls the callback of every open input stream on `device` with `interleaved`
    // (frames at that stream's channel count); returns how many were called.
    std::size_t deliver_input(const AudioDeviceId& device, std::span<const float> interleaved);
    // Marks every open input stream on `device` as running or dropped by the device.
    void set_input_streams_active(const AudioDeviceId& device, bool active);

    [[nodiscard]] std::size_t open_input_streams(const AudioDeviceId& device) const;
    [[nodiscard]] std::vector<InputStreamRequest> input_stream_requests() const;

private:
    struct Stream;
    class Handle;

    mutable std::mutex mutex_;
    std::vector<FakeDevice> devices_;
    std::optional<audio_api::AudioError> listing_failure_;
    std::optional<audio_api::AudioError> next_stream_failure_;
    std::vector<InputStreamRequest> requests_;
    std::vector<std::weak_ptr<Stream>> streams_;
};

} // namespace daw::audio_device
