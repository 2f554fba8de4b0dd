#pragma once
// Internal to the JACK test support: opening a client on a named server
// without starting one, with the reason on failure.

#include <jack/jack.h>

#include <expected>
#include <string>

namespace daw::audio_jack::testing {

[[nodiscard]] inline std::expected<jack_client_t*, std::string> open_test_client(const std::string& name,
                                                                                const std::string& server) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, server.c_str());
    if (client == nullptr) return std::unexpected("JACK server " + server + " cannot be reached");
    return client;
}

} // namespace daw::audio_jack::testing
