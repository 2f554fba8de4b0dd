/*
 * Runs a throwaway PulseAudio daemon with one null sink, keeping its socket, cookie and logs
 * inside a given folder. start() spawns the daemon, hands its pid to a PrivatePulseServer at once
 * and then polls with pactl until it answers, so a start that fails or times out also ends the
 * process. The object owns the process until stop() or the destructor ends it.
 */
#include "daw/audio_rtaudio/testing/private_pulse_server.hpp"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

#include "child_process.hpp"

namespace daw::audio_rtaudio::testing {

std::expected<PrivatePulseServer, std::string> PrivatePulseServer::start(const std::filesystem::path& folder) {
    const std::string dir = folder.string();
    PulseTestServer server{"unix:" + dir + "/pulse/native", dir + "/cookie", "korvanel_private"};
    auto pid = spawn_into_file({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                "--log-target=file:" + dir + "/log",
                                "--load=module-null-sink sink_name=" + server.sink + " rate=48000",
                                "--load=module-native-protocol-unix auth-cookie=" + server.cookie},
                               {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_RUNTIME_DIR=" + dir},
                               folder / "pulseaudio.out");
    if (!pid) return std::unexpected(pid.error());
    PrivatePulseServer started(*pid, server);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!run_pactl(server, {"info"})) {
        // waitpid gives 0 while the daemon runs. Any other result means there is no child left to
        // end, so the pid is cleared to keep the destructor from signalling it.
        const bool ended = ::waitpid(*pid, nullptr, WNOHANG) != 0;
        if (ended) started.pid_ = -1;
        if (ended || std::chrono::steady_clock::now() > give_up) {
            return std::unexpected("a private PulseAudio server did not come up; see " + dir + "/log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return started;
}

PrivatePulseServer::PrivatePulseServer(PrivatePulseServer&& other) noexcept
    : pid_(other.pid_), server_(std::move(other.server_)) {
    // Without this the moved-from object's destructor would end the daemon that the new object
    // owns.
    other.pid_ = -1;
}

PrivatePulseServer::~PrivatePulseServer() { stop(); }

void PrivatePulseServer::stop() {
    // Makes a repeated stop() harmless; kill() with 0 or -1 would signal a whole group of
    // processes.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace daw::audio_rtaudio::testing
