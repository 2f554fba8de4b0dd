#pragma once
// The audio back end on a JACK server. A device is a JACK client owning
// physical ports: output devices own physical playback ports, input devices
// physical capture ports; the channel count is their number, the channel
// order their name order (numbers by value). "system" is the default when
// present, else the first listed. Each device offers one 32-bit float range
// at the server's rate with no stated buffer range, so a stream always runs
// at the server's rate and buffer size: the back end never changes either,
// and never starts a server. A stream is a client of its own (named after
// `client_name`; JACK renames duplicates) whose ports out_1..out_N
// (in_1..in_N) are connected to the device's ports; its callback starts with
// the first connected cycle, its buffer size follows the server, and its
// liveness flag turns false when the server shuts down or the device's ports
// go away. Listing uses a short-lived client. Any control thread; callbacks
// run on JACK's threads.

#include <optional>
#include <string>

#include "daw/audio_device/audio_backend.hpp"

namespace daw::audio_jack {

struct JackBackendOptions {
    // None: libjack's default server (JACK_DEFAULT_SERVER, else "default").
    std::optional<std::string> server_name;
    // Stream clients take this name; listing and device-change clients add
    // "-list" and "-devices".
    std::string client_name = "korvanel";
};

class JackAudioBackend final : public audio_device::AudioBackend {
public:
    explicit JackAudioBackend(JackBackendOptions options = {});

    [[nodiscard]] std::string_view short_name() const noexcept override { return "jack"; }
    [[nodiscard]] std::expected<std::vector<audio_device::AudioDeviceInfo>, audio_api::AudioError> list_devices(
        audio_device::AudioDeviceDirection direction) override;
    [[nodiscard]] std::expected<audio_device::DeviceConfig, audio_api::AudioError> query_default_config(
        const std::optional<audio_device::AudioDeviceId>& device) override;
    [[nodiscard]] std::expected<audio_device::OpenedStream, audio_api::AudioError> start_stream(
        const std::optional<audio_device::AudioDeviceId>& device, const audio_device::DeviceConfig& requested,
        audio_device::RenderCallback render) override;
    [[nodiscard]] std::expected<audio_device::OpenedInputStream, audio_api::AudioError> start_input_stream(
        const std::optional<audio_device::AudioDeviceId>& device, const audio_device::DeviceConfig& config,
        audio_device::InputCallback callback) override;
    // JACK's port-registration, client-registration and shutdown notifications,
    // narrowed to physical audio ports; each posts through `notify` from JACK's
    // notification thread.
    [[nodiscard]] std::expected<std::unique_ptr<audio_device::DeviceChangeSource>, std::string>
    start_device_change_source(audio_device::DeviceChangeNotify notify) override;

private:
    JackBackendOptions options_;
};

// The JACK client name a stream of this back end really got (JACK renames
// duplicates), for connecting other clients to its ports; none for streams of
// other back ends.
[[nodiscard]] std::optional<std::string> jack_client_name(const audio_device::StreamHandle& stream);

// Whether a JACK server answers a short probe client; never starts one.
[[nodiscard]] bool jack_server_answers(const std::optional<std::string>& server_name = std::nullopt);

} // namespace daw::audio_jack
