#pragma once
// Test support: a PulseAudio server of the test's own, started as a child with
// one null sink at 48000 Hz and its socket, cookie and log in the test's
// folder, for a test that ends a server under a running stream (the shared
// test server is never stopped). Unavailable, with the reason, where
// pulseaudio is missing or does not come up. One test thread.

#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "daw/audio_rtaudio/testing/pulse_test_server.hpp"

namespace daw::audio_rtaudio::testing {

class PrivatePulseServer {
public:
    // Returns once the server answers `pactl info`.
    [[nodiscard]] static std::expected<PrivatePulseServer, std::string> start(const std::filesystem::path& folder);
    PrivatePulseServer(PrivatePulseServer&& other) noexcept;
    PrivatePulseServer& operator=(PrivatePulseServer&&) = delete;
    ~PrivatePulseServer();

    [[nodiscard]] const PulseTestServer& server() const { return server_; }
    // Ends the server (SIGTERM, as a session ends it) and reaps it.
    void stop();

private:
    PrivatePulseServer(pid_t pid, PulseTestServer server) : pid_(pid), server_(std::move(server)) {}
    pid_t pid_ = -1;
    PulseTestServer server_;
};

} // namespace daw::audio_rtaudio::testing
