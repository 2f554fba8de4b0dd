/*
 * Describes a PulseAudio server to connect to, runs pactl against it and ties a loaded module to
 * an object's lifetime. test_pulse_server() takes the address, cookie and sink from the
 * environment and checks that the server answers before returning it. run_pactl() is the shared
 * path: it points the child at the server through PULSE_SERVER and PULSE_COOKIE, and PulseModule
 * loads and unloads through it. Failures to load or to connect come back as text.
 */
#include "daw/audio_rtaudio/testing/pulse_test_server.hpp"

#include <cstdlib>

#include <sys/wait.h>

#include "child_process.hpp"

namespace daw::audio_rtaudio::testing {

namespace {

std::expected<std::string, std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as not set.
    if (value == nullptr || *value == '\0') {
        return std::unexpected(std::string(name) + " is not set (scripts/test.sh starts a PulseAudio test server)");
    }
    return std::string(value);
}

} // namespace

std::vector<std::pair<std::string, std::string>> PulseTestServer::client_variables() const {
    return {{"PULSE_SERVER", address}, {"PULSE_COOKIE", cookie}};
}

std::vector<std::string> PulseTestServer::client_environment() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : client_variables()) entries.push_back(name + "=" + value);
    return entries;
}

std::expected<PulseTestServer, std::string> test_pulse_server() {
    PulseTestServer server;
    // Pairs each variable with the field it fills; the first one missing ends the loop and is the
    // one reported.
    for (auto [name, field] : {std::pair{"KORVANEL_TEST_PULSE_SERVER", &server.address},
                               std::pair{"KORVANEL_TEST_PULSE_COOKIE", &server.cookie},
                               std::pair{"KORVANEL_TEST_PULSE_SINK", &server.sink}}) {
        auto value = variable(name);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    if (auto info = run_pactl(server, {"info"}); !info) {
        return std::unexpected("the PulseAudio test server " + server.address + " does not answer: " + info.error());
    }
    return server;
}

std::expected<std::string, std::string> run_pactl(const PulseTestServer& server,
                                                  const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"pactl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto ran = run_child(command, server.client_environment());
    if (!ran) return std::unexpected(ran.error());
    // WEXITSTATUS has a meaning only for a child that exited, so WIFEXITED is tested first; a
    // pactl killed by a signal fails here too.
    if (!WIFEXITED(ran->status) || WEXITSTATUS(ran->status) != 0) {
        return std::unexpected("pactl exited with status " + std::to_string(ran->status) + ": " + ran->err);
    }
    return std::move(ran->out);
}

std::expected<PulseModule, std::string> PulseModule::load(const PulseTestServer& server,
                                                          const std::vector<std::string>& module) {
    std::vector<std::string> arguments{"load-module"};
    arguments.insert(arguments.end(), module.begin(), module.end());
    auto out = run_pactl(server, arguments);
    if (!out) return std::unexpected(out.error());
    try {
        // std::stoul reads 23 from an answer of "23" and a newline, and throws when the text does
        // not begin with a number, which the catch turns into an error.
        return PulseModule(server, static_cast<std::uint32_t>(std::stoul(*out)));
    } catch (const std::exception&) {
        return std::unexpected("pactl load-module answered `" + *out + "`, not a module index");
    }
}

PulseModule::PulseModule(PulseModule&& other) noexcept
    : server_(std::move(other.server_)), index_(other.index_), loaded_(other.loaded_) {
    // The new object now has the duty to unload; otherwise the old one's destructor would remove
    // the module under it.
    other.loaded_ = false;
}

PulseModule::~PulseModule() { (void)unload(); }

bool PulseModule::unload() {
    if (!loaded_) return true;
    // Cleared before pactl runs, so the destructor does not repeat an unload that failed.
    loaded_ = false;
    return run_pactl(server_, {"unload-module", std::to_string(index_)}).has_value();
}

} // namespace daw::audio_rtaudio::testing
