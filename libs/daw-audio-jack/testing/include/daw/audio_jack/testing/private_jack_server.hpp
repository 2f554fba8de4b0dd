#pragma once
// Test support for the few tests that must change a server (its buffer size)
// or lose it: a jackd of their own with the dummy driver, started with
// posix_spawn under a unique name, waited for with jack_wait, and stopped by
// its pid. The PrivateJackServer fixture starts one per test and stops it in
// TearDown; it skips when jackd is not installed. Control thread only.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace daw::audio_jack::testing {

class JackServerProcess {
public:
    // `jackd --no-realtime -S -n <unique> -d dummy -r 48000 -p <period>`, up
    // and answering when this returns. Without `synchronous` (no -S) the
    // server runs its cycles on time as a desktop server does, and a client
    // late in its callback misses the cycles that passed meanwhile.
    [[nodiscard]] static std::expected<std::unique_ptr<JackServerProcess>, std::string> start(unsigned period = 256,
                                                                                            bool synchronous = true);
    ~JackServerProcess(); // stop()
    JackServerProcess(const JackServerProcess&) = delete;
    JackServerProcess& operator=(const JackServerProcess&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    // `jack_bufsize <frames>` against this server; true when it succeeded.
    [[nodiscard]] bool set_buffer_size(unsigned frames) const;
    // Ends the server (SIGTERM to its pid) and reaps it. Idempotent.
    void stop();
    // Ends it at once (SIGKILL), stalled or not, and reaps it. Idempotent. A
    // killed server leaves its entry in JACK's machine-wide server registry,
    // which holds only a few and outlives the test; only a server of the same
    // name takes it back, so a killed server not restarted is started once
    // more at destruction and stopped in order.
    void kill();
    // A stopped server comes back under its name, answering when this returns.
    [[nodiscard]] std::expected<void, std::string> restart();
    // SIGSTOP / SIGCONT: a server that stalls, reading none of its clients' requests.
    void stall() const;
    void resume() const;

private:
    JackServerProcess(pid_t pid, std::string name, std::vector<std::string> args)
        : pid_(pid), name_(std::move(name)), args_(std::move(args)) {}
    pid_t pid_;
    bool killed_ = false;
    std::string name_;
    std::vector<std::string> args_;
};

class PrivateJackServer : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<JackServerProcess> server;
};

} // namespace daw::audio_jack::testing
