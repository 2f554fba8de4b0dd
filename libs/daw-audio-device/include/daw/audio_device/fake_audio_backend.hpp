#pragma once
// An in-process AudioBackend for tests: scripted devices (output devices with
// their 32-bit float configuration ranges, input devices with their rates),
// defaults per direction, devices whose name cannot be read, scripted failures
// of each step of an open, hot-plug while streams run, stream errors, and
// native device-change notifications. Output streams are driven by the test
// (`pump`, on the calling thread) or by one thread per stream paced at
// frames / rate; input is delivered by the test (`deliver_input`). All
// operations are thread-safe. Callbacks run under a per-stream lock, so a
// stream dropped on another thread is never called after its handle's
// destructor returns; a callback must not call back into the fake.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_device/audio_backend.hpp"
#include "daw/audio_device/stream_config_choice.hpp"

namespace daw::audio_device {

struct FakeDevice {
    AudioDeviceInfo info; // listed as given
    // Input streams: empty accepts every rate; else the first replaces an
    // unsupported one.
    std::vector<std::uint32_t> supported_rates;
    // Input streams: the buffer they run with, 0 for the requested size.
    // Output streams: the device's default buffer size, used whenever the
    // choice leaves the buffer to the device; 0 means 512.
    std::uint32_t buffer_frames = 0;
    // Output streams open among these; none: the device cannot open one.
    std::vector<SupportedConfigRange> f32_ranges;
    std::uint32_t default_sample_rate = 48'000; // what query_default_config reports
    bool name_readable = true;                  // false: never listed, never matched
};

// An output device as a host lists it: id "name:v1:out:{name}" and
// max_channels from its ranges.
[[nodiscard]] FakeDevice fake_output_device(std::string name, std::uint16_t default_channels,
                                            std::vector<SupportedConfigRange> f32_ranges, bool is_default = false);

// The steps of an output open (and of query_default_config) a test can make
// fail once, with the system text the step would report.
enum class FakeStep : std::uint8_t { DefaultConfig, ConfigRanges, StreamBuild, StreamStart };

// Who calls the render callbacks of output streams opened from then on.
enum class FakeOutputDriver : std::uint8_t { Test, Thread };

struct InputStreamRequest {
    std::optional<AudioDeviceId> device;
    DeviceConfig config;
};

struct OutputStreamRequest {
    std::optional<AudioDeviceId> device;
    DeviceConfig config;
    std::string thread_role; // the role of the thread that asked
};

class FakeAudioBackend final : public AudioBackend {
public:
    // Largest block `pump` renders; also the pacing thread's limit.
    static constexpr std::uint32_t kMaxPumpFrames = 8192;

    FakeAudioBackend();
    ~FakeAudioBackend() override;

    // Hot-plug, also while streams run. Like a system host, each change
    // notifies once for the device list and once more when a default device
    // comes or goes with it.
    void add_device(FakeDevice device);
    // Removes every device with `id`; their open streams fail.
    void remove_device(const AudioDeviceId& id);
    // Makes `id` (none: no device) the default of `direction`.
    void set_default_device(AudioDeviceDirection direction, const std::optional<AudioDeviceId>& id);

    // Makes every listing (and every lookup of a device by id) fail with
    // `error` until cleared with none.
    void set_listing_failure(std::optional<audio_api::AudioError> error);
    // Makes the next start_input_stream fail with `error`.
    void fail_next_input_stream(audio_api::AudioError error);
    // Makes the next pass through `step` fail with `system_text`.
    void fail_next(FakeStep step, std::string system_text);
    void set_output_driver(FakeOutputDriver driver);
    // With native events on, start_device_change_source succeeds and every
    // hot-plug change notifies; off (the default), it fails and callers poll.
    void enable_native_device_events(bool enabled);

    [[nodiscard]] std::string_view short_name() const noexcept override { return "fake"; }
    [[nodiscard]] std::expected<std::vector<AudioDeviceInfo>, audio_api::AudioError> list_devices(
        AudioDeviceDirection direction) override;
    [[nodiscard]] std::expected<DeviceConfig, audio_api::AudioError> query_default_config(
        const std::optional<AudioDeviceId>& device) override;
    [[nodiscard]] std::expected<OpenedStream, audio_api::AudioError> start_stream(
        const std::optional<AudioDeviceId>& device, const DeviceConfig& requested, RenderCallback render) override;
    [[nodiscard]] std::expected<OpenedInputStream, audio_api::AudioError> start_input_stream(
        const std::optional<AudioDeviceId>& device, const DeviceConfig& config, InputCallback callback) override;
    [[nodiscard]] std::expected<std::unique_ptr<DeviceChangeSource>, std::string> start_device_change_source(
        DeviceChangeNotify notify) override;

    // Renders one block of `frames` (at most kMaxPumpFrames) on every running
    // output stream of `device`, on the calling thread, and copies the first
    // stream's block into `out` when it is large enough. Returns the streams
    // rendered. Allocation-free, so tests may run it in a real-time section.
    std::size_t pump(const AudioDeviceId& device, std::uint32_t frames, std::span<float> out = {});
    // Every stream on `device`, output and input, reports a stream error: its
    // liveness flag turns false while its handle still exists.
    void fail_streams(const AudioDeviceId& device);

    // Calls the callback of every open input stream on `device` with `interleaved`
    // (frames at that stream's channel count); returns how many were called.
    std::size_t deliver_input(const AudioDeviceId& device, std::span<const float> interleaved);
    // Marks every open input stream on `device` as running or dropped by the device.
    void set_input_streams_active(const AudioDeviceId& device, bool active);

    [[nodiscard]] std::size_t open_input_streams(const AudioDeviceId& device) const;
    [[nodiscard]] std::size_t open_output_streams(const AudioDeviceId& device) const;
    [[nodiscard]] std::vector<InputStreamRequest> input_stream_requests() const;
    [[nodiscard]] std::vector<OutputStreamRequest> output_stream_requests() const;

private:
    struct Stream;
    struct NotifyList;
    class Handle;
    class NativeSource;

    [[nodiscard]] std::expected<std::size_t, audio_api::AudioError> resolve_locked(
        AudioDeviceDirection direction, const std::optional<AudioDeviceId>& device) const;
    [[nodiscard]] std::optional<std::string> take_failure_locked(FakeStep step);
    std::vector<std::shared_ptr<Stream>> streams_on_locked(const AudioDeviceId& device) const;
    void notify_device_change(int notifications);

    mutable std::mutex mutex_;
    std::vector<FakeDevice> devices_;
    std::optional<audio_api::AudioError> listing_failure_;
    std::optional<audio_api::AudioError> next_input_failure_;
    std::vector<std::pair<FakeStep, std::string>> step_failures_;
    FakeOutputDriver output_driver_ = FakeOutputDriver::Test;
    bool native_events_ = false;
    std::vector<InputStreamRequest> input_requests_;
    std::vector<OutputStreamRequest> output_requests_;
    std::vector<std::weak_ptr<Stream>> streams_;
    std::shared_ptr<NotifyList> notify_list_;
};

} // namespace daw::audio_device
