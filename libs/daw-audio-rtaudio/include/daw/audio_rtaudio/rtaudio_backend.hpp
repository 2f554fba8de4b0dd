#pragma once
// The audio back end on RtAudio, for desktops without a JACK server: ALSA or
// PulseAudio, never RtAudio's JACK API (after a server buffer change its
// stream stops processing, still reports running and cannot be closed). A
// device is one RtAudio device; its 32-bit float ranges are its listed sample
// rates at every channel count up to its own (RtAudio opens any of them, and
// a device such as ALSA's PulseAudio plug-in offers 32 channels for a stereo
// sink), with no stated buffer range: RtAudio is asked for the requested
// frames and the frames it grants are reported. Every RtAudio call is caught; its text becomes the AudioError's
// detail. RtAudio's error callback carries no user data, so open streams sit
// in one process-wide list: a system or driver error marks every stream that
// stopped running without being paused as no longer alive; warnings are only
// printed. The stream path needs an ALSA device or a PulseAudio server (a
// server with a null sink serves, as in the tests); listing, resolution and
// errors also run through a probe of the device list that tests replace. Any
// control thread; callbacks run on RtAudio's threads.

#include <RtAudio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_device/audio_backend.hpp"
#include "daw/audio_device/stream_config_choice.hpp"

namespace daw::audio_rtaudio {

enum class RtAudioHost : std::uint8_t { Alsa, Pulse };

[[nodiscard]] RtAudio::Api rtaudio_api(RtAudioHost host) noexcept;

// The host's devices in RtAudio's id order, or the text of RtAudio's error.
using RtAudioDeviceProbe = std::function<std::expected<std::vector<RtAudio::DeviceInfo>, std::string>()>;

// A probe that asks the host afresh on every call.
[[nodiscard]] RtAudioDeviceProbe host_device_probe(RtAudioHost host);

// One device as listed for `direction` (max channels its channel count there,
// default channels min(2, max)); none when it has no channels there.
[[nodiscard]] std::optional<audio_device::AudioDeviceInfo> map_rtaudio_device(const RtAudio::DeviceInfo& device,
                                                                            audio_device::AudioDeviceDirection direction,
                                                                            bool is_default);
// One 32-bit float range per listed sample rate and channel count from 1 to
// the device's count for `direction`.
[[nodiscard]] std::vector<audio_device::SupportedConfigRange> rtaudio_f32_ranges(
    const RtAudio::DeviceInfo& device, audio_device::AudioDeviceDirection direction);

class RtAudioBackend final : public audio_device::AudioBackend {
public:
    explicit RtAudioBackend(RtAudioHost host);
    RtAudioBackend(RtAudioHost host, RtAudioDeviceProbe probe);

    [[nodiscard]] std::string_view short_name() const noexcept override;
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

private:
    RtAudioHost host_;
    RtAudioDeviceProbe probe_;
};

} // namespace daw::audio_rtaudio
