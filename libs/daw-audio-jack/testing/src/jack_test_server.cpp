/*
 * Small queries against a JACK server that is already running: which one the tests share, whether
 * it answers, and what a port is connected to. Each query opens a short-lived client of its own
 * and closes it before returning, and none of them starts a server.
 */
#include "daw/audio_jack/testing/jack_test_server.hpp"

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace daw::audio_jack::testing {

std::expected<std::string, std::string> test_jack_server() {
    const char* server = std::getenv("KORVANEL_TEST_JACK_SERVER");
    // An empty variable counts as unset.
    if (server == nullptr || *server == '\0') return std::unexpected("KORVANEL_TEST_JACK_SERVER is not set");
    return std::string(server);
}

bool jack_server_is_up(const std::string& server) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(unique_client_name("probe").c_str(),
                                             static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                             server.c_str());
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

std::vector<std::string> jack_connections(const std::string& server, const std::string& port) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(unique_client_name("connections").c_str(),
                                             static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                             server.c_str());
    // An unreachable server, an unknown port and a port without connections all give the same
    // empty list.
    if (client == nullptr) return {};
    std::vector<std::string> names;
    if (jack_port_t* found = jack_port_by_name(client, port.c_str())) {
        if (const char** connected = jack_port_get_all_connections(client, found)) {
            for (const char** name = connected; *name != nullptr; ++name) names.emplace_back(*name);
            // The array belongs to the caller and must go back through jack_free, after the names
            // have been copied out.
            jack_free(static_cast<void*>(connected));
        }
    }
    jack_client_close(client);
    return names;
}

std::string unique_client_name(std::string_view stem) {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter separates calls within
    // one: "probe" may become "probe-4711-0", then "probe-4711-1".
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

} // namespace daw::audio_jack::testing
