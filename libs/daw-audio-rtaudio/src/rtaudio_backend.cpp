/*
 * Turns the device list of a probe into device listings, a default configuration and open streams.
 * Each of those calls probes again and keeps nothing afterwards, so a backend holds only its host
 * and its probe. Opening a stream filters the list by direction, resolves the wanted id to a
 * position in RtAudio's list, builds the format ranges, lets the shared chooser pick a
 * configuration and hands that to RtAudioStream. A failure at any step returns at once as an
 * AudioError.
 */
#include "daw/audio_rtaudio/rtaudio_backend.hpp"

#include <algorithm>

#include "daw/audio_device/device_resolution.hpp"
#include "rtaudio_stream.hpp"

namespace daw::audio_rtaudio {

using audio_api::AudioError;
using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;

namespace {

// Used only for the default configuration; a stream is opened with the frames its caller requests.
constexpr std::uint32_t kDefaultConfigBuffer = 512;

// Zero means the device does not exist in this direction; devices_for and map_rtaudio_device leave
// it out on that ground.
unsigned channels_for(const RtAudio::DeviceInfo& device, AudioDeviceDirection direction) {
    return direction == AudioDeviceDirection::Output ? device.outputChannels : device.inputChannels;
}

bool default_for(const RtAudio::DeviceInfo& device, AudioDeviceDirection direction) {
    return direction == AudioDeviceDirection::Output ? device.isDefaultOutput : device.isDefaultInput;
}

// Without the limit a count of 65536 would wrap to 0 in 16 bits and the device would look as if it
// had no channels.
std::uint16_t clamp_channels(unsigned channels) { return static_cast<std::uint16_t>(std::min(channels, 65535u)); }

// The probed devices that have channels in one direction, in RtAudio's order.
struct DirectionDevices {
    // The three vectors run in parallel: index i is the same device in each. `default_index` is
    // such an index too, not an RtAudio id.
    std::vector<unsigned> rtaudio_ids;
    // These point into the probed vector, which must outlive this struct and stay unchanged.
    std::vector<const RtAudio::DeviceInfo*> infos;
    std::vector<audio_device::ListedHostDevice> listed; // id none where the name is empty
    std::optional<std::size_t> default_index;
};

// For an input-only device followed by a default stereo output, the Output result has rtaudio_ids
// {1} and default_index 0. The position in `probed` serves as the RtAudio id, so a probe must
// return the devices in id order without gaps.
DirectionDevices devices_for(const std::vector<RtAudio::DeviceInfo>& probed, AudioDeviceDirection direction) {
    DirectionDevices out;
    for (unsigned i = 0; i < probed.size(); ++i) {
        const RtAudio::DeviceInfo& d = probed[i];
        if (channels_for(d, direction) == 0) continue;
        // Read before the pushes below, so the size is the index this device is about to get. If
        // several devices claim to be the default, the first one wins.
        if (default_for(d, direction) && !out.default_index) out.default_index = out.listed.size();
        out.rtaudio_ids.push_back(i);
        out.infos.push_back(&d);
        // A nameless device gets no id but keeps its place, so the vectors stay aligned.
        out.listed.push_back({d.name.empty() ? std::nullopt
                                             : std::optional<AudioDeviceId>(audio_device::make_device_id(direction, d.name))});
    }
    return out;
}

// The id and the description come from the same probe. RtAudio ids are positions in a list that
// can shift when devices come or go, so the two should not be taken from separate probes.
struct Resolved {
    unsigned rtaudio_id = 0;
    RtAudio::DeviceInfo info;
};

std::expected<Resolved, AudioError> resolve(const RtAudioDeviceProbe& probe, AudioDeviceDirection direction,
                                            const std::optional<AudioDeviceId>& wanted) {
    auto probed = probe();
    // A failed probe counts as a missing device here, while list_devices reports the same failure
    // as an I/O error.
    if (!probed) return std::unexpected(AudioError::device_not_found("enumerate failed: " + probed.error()));
    const DirectionDevices devices = devices_for(*probed, direction);
    auto index = audio_device::resolve_listed_device(direction, wanted, devices.listed, devices.default_index);
    if (!index) return std::unexpected(std::move(index.error()));
    // The description is copied because `devices` points into `probed`, which ends with this
    // function.
    return Resolved{devices.rtaudio_ids[*index], *devices.infos[*index]};
}

} // namespace

RtAudio::Api rtaudio_api(RtAudioHost host) noexcept {
    return host == RtAudioHost::Alsa ? RtAudio::LINUX_ALSA : RtAudio::LINUX_PULSE;
}

RtAudioDeviceProbe host_device_probe(RtAudioHost host) {
    return [api = rtaudio_api(host)]() -> std::expected<std::vector<RtAudio::DeviceInfo>, std::string> {
        try {
            RtAudio rt(api);
            rt.showWarnings(false);
            std::vector<RtAudio::DeviceInfo> devices;
            const unsigned count = rt.getDeviceCount();
            // Pushing in index order makes the vector position equal to the RtAudio id, which
            // devices_for relies on.
            for (unsigned i = 0; i < count; ++i) devices.push_back(rt.getDeviceInfo(i));
            return devices;
        } catch (const std::exception& e) {
            // RtAudio's own error type derives from std::exception and lands here. One device that
            // throws fails the whole list, and the text is copied because the exception ends with
            // this block.
            return std::unexpected(std::string(e.what()));
        }
    };
}

std::optional<audio_device::AudioDeviceInfo> map_rtaudio_device(const RtAudio::DeviceInfo& device,
                                                                AudioDeviceDirection direction, bool is_default) {
    const std::uint16_t max = clamp_channels(channels_for(device, direction));
    if (max == 0) return std::nullopt;
    const auto ranges = rtaudio_f32_ranges(device, direction);
    return audio_device::describe_listed_device(direction, device.name, std::min<std::uint16_t>(2, max), ranges,
                                                is_default);
}

std::vector<audio_device::SupportedConfigRange> rtaudio_f32_ranges(const RtAudio::DeviceInfo& device,
                                                                   AudioDeviceDirection direction) {
    std::vector<audio_device::SupportedConfigRange> ranges;
    const std::uint16_t channels = clamp_channels(channels_for(device, direction));
    for (unsigned rate : device.sampleRates) {
        // The counter is wider than 16 bits on purpose: at 65535 channels a 16-bit one would wrap
        // to 0 and the loop would not end.
        for (unsigned c = 1; c <= channels; ++c) {
            // The rate is both minimum and maximum, so each range is a single point. A stereo
            // device listing 44100 and 48000 gives four: 1 and 2 channels at 44100, then 1 and 2
            // at 48000.
            ranges.push_back({static_cast<std::uint16_t>(c), rate, rate, std::nullopt});
        }
    }
    return ranges;
}

RtAudioBackend::RtAudioBackend(RtAudioHost host) : RtAudioBackend(host, host_device_probe(host)) {}

// The probe must hold a callable: it is invoked without a check, and an empty std::function throws
// when called.
RtAudioBackend::RtAudioBackend(RtAudioHost host, RtAudioDeviceProbe probe) : host_(host), probe_(std::move(probe)) {}

std::string_view RtAudioBackend::short_name() const noexcept { return host_ == RtAudioHost::Alsa ? "alsa" : "pulse"; }

std::expected<std::vector<audio_device::AudioDeviceInfo>, AudioError> RtAudioBackend::list_devices(
    AudioDeviceDirection direction) {
    auto probed = probe_();
    if (!probed) {
        return std::unexpected(AudioError::io_error("enumerate " + std::string(audio_device::direction_debug_name(direction)) +
                                                    " audio devices: " + probed.error()));
    }
    const DirectionDevices devices = devices_for(*probed, direction);
    // Stays none when the default device has no name. Nameless devices are skipped below, so no
    // listed device is then marked as the default.
    const std::optional<AudioDeviceId> default_id =
        devices.default_index ? devices.listed[*devices.default_index].id : std::nullopt;
    std::vector<audio_device::AudioDeviceInfo> listed;
    for (std::size_t i = 0; i < devices.infos.size(); ++i) {
        if (!devices.listed[i].id) continue;
        // The none that map_rtaudio_device gives for zero channels cannot occur here, because
        // devices_for has already dropped such devices.
        listed.push_back(*map_rtaudio_device(*devices.infos[i], direction, devices.listed[i].id == default_id));
    }
    return listed;
}

std::expected<audio_device::DeviceConfig, AudioError> RtAudioBackend::query_default_config(
    const std::optional<AudioDeviceId>& device) {
    auto resolved = resolve(probe_, AudioDeviceDirection::Output, device);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const RtAudio::DeviceInfo& info = resolved->info;
    // Also makes front() below valid.
    if (info.sampleRates.empty()) return std::unexpected(AudioError::unsupported_config("device lists no sample rates"));
    // The preferred rate counts only if the device lists it. With a preferred rate of 0 and a list
    // of 44100 and 48000, the result is 44100.
    const bool preferred_listed = std::ranges::find(info.sampleRates, info.preferredSampleRate) != info.sampleRates.end();
    const std::uint32_t rate = preferred_listed ? info.preferredSampleRate : info.sampleRates.front();
    return audio_device::DeviceConfig{rate, kDefaultConfigBuffer,
                                      std::min<std::uint16_t>(2, clamp_channels(info.outputChannels))};
}

std::expected<audio_device::OpenedStream, AudioError> RtAudioBackend::start_stream(
    const std::optional<AudioDeviceId>& device, const audio_device::DeviceConfig& requested,
    audio_device::RenderCallback render) {
    auto resolved = resolve(probe_, AudioDeviceDirection::Output, device);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // Built from the description that came with the resolved id, so the choice fits the device
    // that is about to be opened.
    const auto ranges = rtaudio_f32_ranges(resolved->info, AudioDeviceDirection::Output);
    auto choice = audio_device::choose_output_stream_config(ranges, requested, short_name());
    if (!choice) return std::unexpected(std::move(choice.error()));
    // Printed before the open, so the diagnostics appear even when the open then fails.
    audio_device::print_diagnostics(*choice);

    // Channels and rate come from the choice, which may differ from the request. The buffer size
    // comes straight from the request, since the ranges state no buffer limits to choose within.
    auto stream = RtAudioStream::open_output(
        {rtaudio_api(host_), resolved->rtaudio_id, choice->channels, choice->sample_rate, requested.buffer_frames},
        std::move(render));
    if (!stream) return std::unexpected(std::move(stream.error()));
    // The id is built from the resolved device, so a caller that named none learns which one it
    // got.
    return audio_device::opened_stream(audio_device::make_device_id(AudioDeviceDirection::Output, resolved->info.name),
                                       std::move(*stream), *choice);
}

// Follows the same steps as start_stream with input channels; the chooser also receives the device
// name here.
std::expected<audio_device::OpenedInputStream, AudioError> RtAudioBackend::start_input_stream(
    const std::optional<AudioDeviceId>& device, const audio_device::DeviceConfig& config,
    audio_device::InputCallback callback) {
    auto resolved = resolve(probe_, AudioDeviceDirection::Input, device);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const auto ranges = rtaudio_f32_ranges(resolved->info, AudioDeviceDirection::Input);
    auto choice = audio_device::choose_input_stream_config(ranges, config, short_name(), resolved->info.name);
    if (!choice) return std::unexpected(std::move(choice.error()));
    audio_device::print_diagnostics(*choice);

    auto stream = RtAudioStream::open_input(
        {rtaudio_api(host_), resolved->rtaudio_id, choice->channels, choice->sample_rate, config.buffer_frames},
        std::move(callback));
    if (!stream) return std::unexpected(std::move(stream.error()));
    return audio_device::opened_input_stream(audio_device::make_device_id(AudioDeviceDirection::Input, resolved->info.name),
                                             std::move(*stream), *choice);
}

} // namespace daw::audio_rtaudio
