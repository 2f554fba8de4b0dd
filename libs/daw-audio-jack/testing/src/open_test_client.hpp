#pragma once
// Internal to the JACK test support: opening a client on a named server
// without starting one, and registering numbered audio ports, with the reason
// on failure.

#include <jack/jack.h>

#include <expected>
#include <string>
#include <vector>

namespace daw::audio_jack::testing {

[[nodiscard]] inline std::expected<jack_client_t*, std::string> open_test_client(const std::string& name,
                                                                                const std::string& server) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, server.c_str());
    if (client == nullptr) return std::unexpected("JACK server " + server + " cannot be reached");
    return client;
}

// `stem`1 .. `stem`count, audio ports with `flags`.
[[nodiscard]] inline std::expected<std::vector<jack_port_t*>, std::string> register_audio_ports(
    jack_client_t* client, const std::string& stem, std::size_t count, unsigned long flags) {
    std::vector<jack_port_t*> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = stem + std::to_string(i + 1);
        jack_port_t* port = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        if (port == nullptr) return std::unexpected("cannot register " + name);
        ports.push_back(port);
    }
    return ports;
}

// Process thread: every port's connection is in effect in this cycle (a
// connection takes effect with a later cycle than the one it was made in).
[[nodiscard]] inline bool all_connected(const std::vector<jack_port_t*>& ports) noexcept {
    for (jack_port_t* port : ports) {
        if (jack_port_connected(port) == 0) return false;
    }
    return true;
}

} // namespace daw::audio_jack::testing
