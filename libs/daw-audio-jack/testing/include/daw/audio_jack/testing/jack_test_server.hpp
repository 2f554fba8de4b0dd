#pragma once
// Test support: the shared JACK test server named by KORVANEL_TEST_JACK_SERVER
// (scripts/test.sh starts it with the dummy driver), and unique client names
// so tests running side by side on it never meet. Tests skip, with the
// reason, when the variable is unset, and fail when the server it names does
// not answer. Tests never change the shared server; the few that must use a
// PrivateJackServer.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace daw::audio_jack::testing {

// The server's name, or why there is none ("KORVANEL_TEST_JACK_SERVER is not set").
[[nodiscard]] std::expected<std::string, std::string> test_jack_server();

// Whether `server` answers a short client; never starts one.
[[nodiscard]] bool jack_server_is_up(const std::string& server);

// The full names of the ports connected to `port` on `server`; empty when it
// has none or the server cannot be reached.
[[nodiscard]] std::vector<std::string> jack_connections(const std::string& server, const std::string& port);

// `stem`, the process id and a counter: "stem-4711-3".
[[nodiscard]] std::string unique_client_name(std::string_view stem);

} // namespace daw::audio_jack::testing

// Declares `std::string var` holding the test server's name; skips the test
// when none is configured and fails it when the configured one is down.
#define DAW_REQUIRE_TEST_JACK_SERVER(var)                                                           \
    const auto var##_lookup = ::daw::audio_jack::testing::test_jack_server();                       \
    if (!var##_lookup) GTEST_SKIP() << var##_lookup.error();                                        \
    const std::string var = *var##_lookup;                                                          \
    ASSERT_TRUE(::daw::audio_jack::testing::jack_server_is_up(var)) << "JACK server " << var        \
                                                                    << " (KORVANEL_TEST_JACK_SERVER) does not answer"
