/*
 * Runs a jackd of the test's own on the dummy driver, as a child process that can be stalled,
 * killed and restarted. spawn() launches a program aimed at one server through its environment,
 * and run() does the same for the JACK command-line tools and waits for their verdict. A
 * JackServerProcess owns one child: pid_ is positive while there is one to signal and reap, and 0
 * afterwards. The fixture starts a server before each test and ends it after.
 */
#include "daw/audio_jack/testing/private_jack_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "daw/audio_jack/testing/jack_test_server.hpp"

extern char** environ;

namespace daw::audio_jack::testing {

namespace {

// `program` with `args`, its output discarded, in this environment with
// JACK_DEFAULT_SERVER set to `server` and device reservation off.
std::expected<pid_t, int> spawn(const std::vector<std::string>& args, const std::string& server) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        // 20 and 26 are the lengths of the two prefixes with their "=". Inherited values are left
        // out so that the ones added below are the only ones.
        if (std::strncmp(*e, "JACK_DEFAULT_SERVER=", 20) != 0 && std::strncmp(*e, "JACK_NO_AUDIO_RESERVATION=", 26) != 0) {
            env_strings.emplace_back(*e);
        }
    }
    env_strings.push_back("JACK_DEFAULT_SERVER=" + server);
    env_strings.push_back("JACK_NO_AUDIO_RESERVATION=1");
    std::vector<char*> envp;
    // Pointers are taken only once env_strings is complete, since a later push_back could move the
    // strings.
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = args;
    std::vector<char*> argv;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

// Runs to completion; true when it exited with status 0. A JACK tool can hang
// inside libjack (its own timeout never fires when the client open blocks), so
// one still running after 30 s is killed and counts as failed.
bool run(const std::vector<std::string>& args, const std::string& server) {
    auto pid = spawn(args, server);
    if (!pid) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(*pid, &status, WNOHANG);
        if (done == *pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(*pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie.
            waitpid(*pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

std::expected<std::unique_ptr<JackServerProcess>, std::string> JackServerProcess::start(unsigned period,
                                                                                       bool synchronous) {
    // A crowded machine can make a new server give up (JACK limits how many
    // run at once); a fresh one under a new name usually comes up.
    constexpr int kAttempts = 3;
    std::string failure;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = unique_client_name("korvanel-private");
        std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p",
                                         std::to_string(period)};
        // Goes right after "--no-realtime", because anything behind "-d dummy" would be read as an
        // option of the driver.
        if (synchronous) args.insert(args.begin() + 2, "-S");
        auto pid = spawn(args, name);
        // A failed launch is not retried; only a server that starts but does not answer is.
        if (!pid) return std::unexpected(pid.error() == ENOENT ? "jackd is not installed" : std::strerror(pid.error()));
        std::unique_ptr<JackServerProcess> server(new JackServerProcess(*pid, name, std::move(args)));
        if (run({"jack_wait", "-s", name, "-w", "-t", "10"}, name)) return server;
        // The failed server is stopped and reaped by its destructor before the next attempt.
        failure = "jackd " + name + " did not come up";
    }
    return std::unexpected(failure + " (after " + std::to_string(kAttempts) + " attempts)");
}

JackServerProcess::~JackServerProcess() {
    // SIGKILL gave the server no chance to shut down in order, so it is brought back under its
    // name and then ended with SIGTERM. A failed restart is ignored; stop() still reaps whatever
    // was launched.
    if (killed_ && pid_ <= 0) (void)restart();
    stop();
}

// No server is named in the arguments; the tool finds it through JACK_DEFAULT_SERVER, which
// spawn() sets.
bool JackServerProcess::set_buffer_size(unsigned frames) const { return run({"jack_bufsize", std::to_string(frames)}, name_); }

std::expected<void, std::string> JackServerProcess::restart() {
    stop();
    auto pid = spawn(args_, name_);
    if (!pid) return std::unexpected(std::string(std::strerror(pid.error())));
    // Stored before waiting for the server, so that a child that never answers is still owned and
    // stopped later.
    pid_ = *pid;
    killed_ = false;
    if (!run({"jack_wait", "-s", name_, "-w", "-t", "10"}, name_)) return std::unexpected("jackd " + name_ + " did not come back");
    return {};
}

void JackServerProcess::stall() const {
    // The guard matters: kill() with pid 0 would signal the test's whole process group.
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void JackServerProcess::resume() const {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void JackServerProcess::stop() {
    if (pid_ <= 0) return;
    resume(); // a stalled server cannot act on SIGTERM
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second stop() a no-op and keeps a pid the system may reuse from being signalled.
    pid_ = 0;
}

void JackServerProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    killed_ = true;
}

void PrivateJackServer::SetUp() {
    auto started = JackServerProcess::start();
    // Only a missing jackd skips the test, recognised by the exact text start() returns; every
    // other failure fails it.
    if (!started && started.error() == "jackd is not installed") GTEST_SKIP() << started.error();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
}

void PrivateJackServer::TearDown() { server.reset(); }

} // namespace daw::audio_jack::testing
