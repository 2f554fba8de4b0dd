#pragma once
// Test support: the shared PulseAudio test server that scripts/test.sh starts
// with one null sink at 48000 Hz, named by KORVANEL_TEST_PULSE_SERVER (its
// address), KORVANEL_TEST_PULSE_COOKIE and KORVANEL_TEST_PULSE_SINK; the
// variables a client of it needs; and modules (more sinks) a test loads and
// unloads with pactl. Tests skip, with the reason, when the variables are unset
// or the server does not answer. Tests that use it hold the CTest lock
// "pulse-server", since they play to its one sink and change its device list.
// One test thread.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace daw::audio_rtaudio::testing {

struct PulseTestServer {
    std::string address; // "unix:/…/pulse/native"
    std::string cookie;  // the file a client authenticates with
    std::string sink;    // the null sink's name

    // PULSE_SERVER and PULSE_COOKIE: a client with them reaches this server.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> client_variables() const;
    // The same as "NAME=value" entries of a child's environment.
    [[nodiscard]] std::vector<std::string> client_environment() const;
};

// The configured server once it answers `pactl info`, or why there is none.
[[nodiscard]] std::expected<PulseTestServer, std::string> test_pulse_server();

// Runs pactl with `arguments` against `server`: its standard output, or its
// exit status and standard error.
[[nodiscard]] std::expected<std::string, std::string> run_pactl(const PulseTestServer& server,
                                                                const std::vector<std::string>& arguments);

// A module loaded into the server, unloaded when the object goes.
class PulseModule {
public:
    // "module-null-sink sink_name=second rate=44100" is {"module-null-sink", "sink_name=second", "rate=44100"}.
    [[nodiscard]] static std::expected<PulseModule, std::string> load(const PulseTestServer& server,
                                                                      const std::vector<std::string>& module);
    PulseModule(PulseModule&& other) noexcept;
    PulseModule& operator=(PulseModule&&) = delete;
    ~PulseModule();

    // Unloads it now; false when pactl refused.
    bool unload();

private:
    PulseModule(PulseTestServer server, std::uint32_t index) : server_(std::move(server)), index_(index) {}
    PulseTestServer server_;
    std::uint32_t index_ = 0;
    bool loaded_ = true;
};

} // namespace daw::audio_rtaudio::testing

// Declares `PulseTestServer var`; skips the test when there is none.
#define DAW_REQUIRE_TEST_PULSE_SERVER(var)                                              \
    const auto var##_lookup = ::daw::audio_rtaudio::testing::test_pulse_server();       \
    if (!var##_lookup) GTEST_SKIP() << var##_lookup.error();                            \
    const ::daw::audio_rtaudio::testing::PulseTestServer var = *var##_lookup
