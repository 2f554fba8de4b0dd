/*
 * Lists JACK devices and turns one of them into a running stream. Each operation opens a client of
 * its own, reads the physical ports and the sample rate while holding that client in use, and
 * works from this snapshot afterwards. Calls that take a device go through resolve(), and the two
 * start methods pass the client it opened on to the stream instead of opening a second one.
 * Failures come back as values at the first step that fails. The object itself keeps only its
 * options, which are read and not changed after construction.
 */
#include "daw/audio_jack/jack_audio_backend.hpp"

#include "daw/audio_device/device_resolution.hpp"
#include "daw/audio_device/stream_config_choice.hpp"
#include "jack_client.hpp"
#include "jack_device_change_source.hpp"
#include "jack_stream.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace daw::audio_jack {

using audio_api::AudioError;
using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;

namespace {

// The reason given when a client was opened but is already closed at its first use. After a server
// shuts down, the client registry closes this process's open clients, which can happen between the
// two steps.
constexpr std::string_view kServerGone = "the JACK server went away";

// The resolved device and the client that saw it, ready to become a stream.
struct ResolvedJackDevice {
    // The start methods move this into the stream; the device stays behind, as its name is still
    // needed for the id they report.
    JackClient client;
    JackPhysicalDevice device;
    std::uint32_t sample_rate = 0;
};

// Opens a client, takes the snapshot and picks the wanted device from it. Failing to open or
// losing the server is reported as device not found, with the reason in the text; an error from
// the choice itself is passed on unchanged.
std::expected<ResolvedJackDevice, AudioError> resolve(const std::string& client_name,
                                                      const std::optional<std::string>& server,
                                                      AudioDeviceDirection direction,
                                                      const std::optional<AudioDeviceId>& wanted) {
    auto client = JackClient::open(client_name, server);
    if (!client) return std::unexpected(AudioError::device_not_found("enumerate failed: " + client.error()));
    JackPhysicalDevices found;
    std::uint32_t rate = 0;
    {
        // Holds the client's mutex, which a close by the registry also takes, so the handle cannot
        // be closed during the two calls below. The block ends before the client is moved on,
        // because a further use() on this thread would wait for the same non-recursive mutex.
        const auto in_use = client->use();
        if (!in_use) return std::unexpected(AudioError::device_not_found("enumerate failed: " + std::string(kServerGone)));
        found = physical_devices(in_use.get(), direction);
        rate = jack_get_sample_rate(in_use.get());
    }
    std::vector<audio_device::ListedHostDevice> listed;
    // Keeps the order of found.devices, since the index chosen from this list, and the default
    // index passed with it, are used on both.
    for (const JackPhysicalDevice& d : found.devices) listed.push_back({audio_device::make_device_id(direction, d.client)});
    auto index = audio_device::resolve_listed_device(direction, wanted, listed, found.default_index);
    if (!index) return std::unexpected(std::move(index.error()));
    return ResolvedJackDevice{std::move(*client), std::move(found.devices[*index]), rate};
}

// A JACK device runs at the server's rate only and states no buffer range.
audio_device::SupportedConfigRange server_range(const ResolvedJackDevice& resolved) {
    // The rate stands for both ends of the range: a server at 48000 gives 48000 to 48000. A device
    // with two physical ports in this direction offers exactly two channels.
    return {static_cast<std::uint16_t>(resolved.device.ports.size()), resolved.sample_rate, resolved.sample_rate,
            std::nullopt};
}

} // namespace

JackAudioBackend::JackAudioBackend(JackBackendOptions options) : options_(std::move(options)) {}

// Takes the same snapshot as resolve() but chooses nothing and reports failures as I/O errors. A
// server without physical audio ports in this direction gives an empty list, not an error.
std::expected<std::vector<audio_device::AudioDeviceInfo>, AudioError> JackAudioBackend::list_devices(
    AudioDeviceDirection direction) {
    auto client = JackClient::open(options_.client_name + "-list", options_.server_name);
    if (!client) {
        return std::unexpected(AudioError::io_error("enumerate " + std::string(audio_device::direction_debug_name(direction)) +
                                                    " audio devices: " + client.error()));
    }
    JackPhysicalDevices found;
    std::uint32_t rate = 0;
    {
        // Same rule as in resolve(): both reads happen under one use, and the lock is released
        // before the list is built.
        const auto in_use = client->use();
        if (!in_use) {
            return std::unexpected(AudioError::io_error("enumerate " + std::string(audio_device::direction_debug_name(direction)) +
                                                        " audio devices: " + std::string(kServerGone)));
        }
        found = physical_devices(in_use.get(), direction);
        rate = jack_get_sample_rate(in_use.get());
    }
    std::vector<audio_device::AudioDeviceInfo> listed;
    for (std::size_t i = 0; i < found.devices.size(); ++i) {
        const auto channels = static_cast<std::uint16_t>(found.devices[i].ports.size());
        // Lives for one pass of the loop, so the span made from it below is valid only during that
        // call.
        const audio_device::SupportedConfigRange range{channels, rate, rate, std::nullopt};
        listed.push_back(audio_device::describe_listed_device(direction, found.devices[i].client, channels,
                                                              std::span(&range, 1), found.default_index == i));
    }
    return listed;
}

std::expected<audio_device::DeviceConfig, AudioError> JackAudioBackend::query_default_config(
    const std::optional<AudioDeviceId>& device) {
    // Takes the listing name because no stream follows from this client. Only output devices are
    // looked up here.
    auto resolved = resolve(options_.client_name + "-list", options_.server_name, AudioDeviceDirection::Output, device);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // Rate and channel count come from the server, while the value between them is a constant that
    // does not depend on it.
    return audio_device::DeviceConfig{resolved->sample_rate, 512,
                                      static_cast<std::uint16_t>(resolved->device.ports.size())};
}

std::expected<audio_device::OpenedStream, AudioError> JackAudioBackend::start_stream(
    const std::optional<AudioDeviceId>& device, const audio_device::DeviceConfig& requested,
    audio_device::RenderCallback render) {
    // Opened under the plain client name, without a suffix, because this client becomes the stream
    // itself.
    auto resolved = resolve(options_.client_name, options_.server_name, AudioDeviceDirection::Output, device);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const audio_device::SupportedConfigRange range = server_range(*resolved);
    // Settled before the stream is opened, so a request that is refused returns while the render
    // callback is still unused.
    auto choice = audio_device::choose_output_stream_config(std::span(&range, 1), requested, short_name());
    if (!choice) return std::unexpected(std::move(choice.error()));
    audio_device::print_diagnostics(*choice);

    // The client and the callback are given away here; the device is passed without a move because
    // its name is read again below.
    auto stream = JackStream::open_output(std::move(resolved->client), resolved->device, std::move(render));
    if (!stream) return std::unexpected(std::move(stream.error()));
    // The id comes from the resolved device and not from the request, so a caller that named no
    // device learns which one it got.
    return audio_device::opened_stream(audio_device::make_device_id(AudioDeviceDirection::Output, resolved->device.client),
                                       std::move(*stream), *choice);
}

// Follows the same steps as start_stream() on the capture side; the choice of configuration also
// receives the device's name.
std::expected<audio_device::OpenedInputStream, AudioError> JackAudioBackend::start_input_stream(
    const std::optional<AudioDeviceId>& device, const audio_device::DeviceConfig& config,
    audio_device::InputCallback callback) {
    auto resolved = resolve(options_.client_name, options_.server_name, AudioDeviceDirection::Input, device);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const audio_device::SupportedConfigRange range = server_range(*resolved);
    auto choice = audio_device::choose_input_stream_config(std::span(&range, 1), config, short_name(),
                                                           resolved->device.client);
    if (!choice) return std::unexpected(std::move(choice.error()));
    audio_device::print_diagnostics(*choice);

    auto stream = JackStream::open_input(std::move(resolved->client), resolved->device, std::move(callback));
    if (!stream) return std::unexpected(std::move(stream.error()));
    return audio_device::opened_input_stream(
        audio_device::make_device_id(AudioDeviceDirection::Input, resolved->device.client), std::move(*stream), *choice);
}

// The client is handed over to the source. Errors are plain text here, so the client's own reason
// passes through unwrapped.
std::expected<std::unique_ptr<audio_device::DeviceChangeSource>, std::string> JackAudioBackend::start_device_change_source(
    audio_device::DeviceChangeNotify notify) {
    auto client = JackClient::open(options_.client_name + "-devices", options_.server_name);
    if (!client) return std::unexpected(std::move(client.error()));
    auto source = JackDeviceChangeSource::start(std::move(*client), std::move(notify));
    if (!source) return std::unexpected(std::move(source.error()));
    return std::unique_ptr<audio_device::DeviceChangeSource>(std::move(*source));
}

std::optional<std::string> jack_client_name(const audio_device::StreamHandle& stream) {
    // The pointer form of the cast gives null for a stream of another back end, where the
    // reference form would throw.
    const auto* jack = dynamic_cast<const JackStream*>(&stream);
    if (jack == nullptr) return std::nullopt;
    return jack->client_name();
}

bool jack_server_answers(const std::optional<std::string>& server_name) {
    // A name of its own: two processes or threads opening one client name at
    // the same moment can make the server refuse one of them, and a refused
    // probe reads as no server at all.
    static std::atomic<std::uint64_t> probes{0};
    // The process id keeps processes apart and the counter keeps calls within one process apart:
    // the third probe of process 4242 ends in "4242-2", as the count starts at 0.
    const std::string name =
        "korvanel-probe-" + std::to_string(::getpid()) + "-" + std::to_string(probes.fetch_add(1));
    // False covers more than an absent server: the open also fails when the server does not answer
    // within the time limit, or at once while an earlier call to a stalled server is still
    // waiting.
    return JackClient::open(name, server_name).has_value();
}

} // namespace daw::audio_jack
