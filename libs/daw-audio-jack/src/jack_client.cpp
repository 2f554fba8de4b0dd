#include "jack_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace daw::audio_jack {

namespace {

// "playback_2" before "playback_10": runs of digits compare by value.
bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t i_end = i, j_end = j;
            while (i_end < a.size() && std::isdigit(static_cast<unsigned char>(a[i_end]))) ++i_end;
            while (j_end < b.size() && std::isdigit(static_cast<unsigned char>(b[j_end]))) ++j_end;
            std::string_view x = a.substr(i, i_end - i), y = b.substr(j, j_end - j);
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = i_end;
            j = j_end;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::string server_label(const std::optional<std::string>& server) {
    if (server) return *server;
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env != nullptr && *env != '\0' ? env : "default";
}

std::string open_failure_text(jack_status_t status, const std::string& name, const std::optional<std::string>& server) {
    if ((status & JackServerFailed) != 0) return "JACK server \"" + server_label(server) + "\" is not running";
    if ((status & JackVersionError) != 0) return "JACK client protocol does not match the server";
    if ((status & JackShmFailure) != 0) return "JACK shared memory is unavailable";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", unsigned(status));
    return "JACK client \"" + name + "\" cannot be opened (status " + hex + ")";
}

} // namespace

std::expected<JackClient, std::string> JackClient::open(const std::string& name, const std::optional<std::string>& server) {
    jack_status_t status{};
    const auto options = static_cast<jack_options_t>(JackNoStartServer | (server ? JackServerName : 0));
    jack_client_t* client = server ? jack_client_open(name.c_str(), options, &status, server->c_str())
                                   : jack_client_open(name.c_str(), options, &status);
    if (client == nullptr) return std::unexpected(open_failure_text(status, name, server));
    return JackClient(client);
}

JackClient::~JackClient() {
    if (client_ != nullptr) jack_client_close(client_);
}

std::string port_client_name(const char* port_name) {
    const char* colon = std::strchr(port_name, ':');
    return colon != nullptr ? std::string(port_name, colon) : std::string(port_name);
}

JackPhysicalDevices physical_devices(jack_client_t* client, audio_device::AudioDeviceDirection direction) {
    // Playback ports take signal in (JackPortIsInput); capture ports give it out.
    const unsigned long flags = JackPortIsPhysical | (direction == audio_device::AudioDeviceDirection::Output
                                                          ? JackPortIsInput
                                                          : JackPortIsOutput);
    JackPhysicalDevices found;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    for (std::size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
        std::string owner = port_client_name(ports[i]);
        auto device = std::ranges::find(found.devices, owner, &JackPhysicalDevice::client);
        if (device == found.devices.end()) device = found.devices.insert(found.devices.end(), {std::move(owner), {}});
        device->ports.emplace_back(ports[i]);
    }
    jack_free(ports);
    // JACK lists ports by the slot they took, which reuses freed slots, so the
    // channel order is the order of the port names.
    for (JackPhysicalDevice& d : found.devices) std::ranges::stable_sort(d.ports, natural_less);
    if (!found.devices.empty()) {
        const auto system = std::ranges::find(found.devices, std::string("system"), &JackPhysicalDevice::client);
        found.default_index = system != found.devices.end() ? std::size_t(system - found.devices.begin()) : 0;
    }
    return found;
}

} // namespace daw::audio_jack
