#pragma once
// Internal: an owned libjack client opened without ever starting a server,
// and the physical devices a client sees. Control threads only.

#include <jack/jack.h>

#include <expected>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "daw/audio_device/audio_device_info.hpp"

namespace daw::audio_jack {

class JackClient {
public:
    // The reason text on failure ("JACK server "x" is not running", ...).
    [[nodiscard]] static std::expected<JackClient, std::string> open(const std::string& name,
                                                                     const std::optional<std::string>& server);
    JackClient(JackClient&& other) noexcept : client_(std::exchange(other.client_, nullptr)) {}
    JackClient& operator=(JackClient&&) = delete;
    ~JackClient();

    [[nodiscard]] jack_client_t* get() const noexcept { return client_; }
    // Hands the client over; the caller closes it.
    [[nodiscard]] jack_client_t* release() noexcept { return std::exchange(client_, nullptr); }

private:
    explicit JackClient(jack_client_t* client) noexcept : client_(client) {}
    jack_client_t* client_;
};

// One device: a client owning physical audio ports of one direction (playback
// ports for output, capture ports for input), its ports in name order with
// numbers compared by value ("playback_2" before "playback_10").
struct JackPhysicalDevice {
    std::string client;
    std::vector<std::string> ports;
};

struct JackPhysicalDevices {
    std::vector<JackPhysicalDevice> devices;
    std::optional<std::size_t> default_index; // "system" when present, else the first
};

[[nodiscard]] JackPhysicalDevices physical_devices(jack_client_t* client, audio_device::AudioDeviceDirection direction);

// The client part of a full port name ("system" of "system:playback_1").
[[nodiscard]] std::string port_client_name(const char* port_name);

} // namespace daw::audio_jack
