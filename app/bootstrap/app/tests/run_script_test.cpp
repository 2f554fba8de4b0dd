// scripts/run.sh on a built tree: it starts the back end, and a private JACK
// server only where no server answers and no audio device exists.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <glob.h>
#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using testing::Finished;
using testing::Sandbox;
using testing::SpawnedProcess;

using korvanel::bootstrap::testing::kReady;
const std::string kScript = std::string(KORVANEL_SOURCE_DIR) + "/scripts/run.sh";

// An inherited JACK_DEFAULT_SERVER is dropped before the new one is added, so the script sees
// exactly one value. KORVANEL_BIN_DIR points it at the folder of the executable under test.
std::vector<std::string> script_environment(const Sandbox& sandbox, const std::string& jack_server) {
    std::vector<std::string> env;
    for (std::string& entry : sandbox.environment()) {
        if (!entry.starts_with("JACK_DEFAULT_SERVER=")) env.push_back(std::move(entry));
    }
    env.push_back("JACK_DEFAULT_SERVER=" + jack_server);
    env.push_back("KORVANEL_BIN_DIR=" + std::filesystem::path(KORVANEL_EXECUTABLE).parent_path().string());
    return env;
}

// Signal 0 delivers nothing and only checks the pid. A failure other than ESRCH, such as EPERM,
// still means that the process exists.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool has_audio_device() {
    glob_t found{};
    // glob returns 0 only when something matches; the pattern covers ALSA playback devices such as
    // pcmC0D0p.
    const bool any = ::glob("/dev/snd/pcmC*p", 0, nullptr, &found) == 0;
    ::globfree(&found);
    return any || std::getenv("PULSE_SERVER") != nullptr;
}

TEST(RunScript, WithoutAServerOrADeviceItRunsAPrivateDummyServerForTheSession) {
    if (has_audio_device()) GTEST_SKIP() << "this machine has an audio device, so the script starts no server";
    // The shell's `command -v` exits with a nonzero status when jackd is not on the path.
    if (std::system("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed";
    Sandbox sandbox(true);
    // A server name nobody runs, so no server answers.
    SpawnedProcess script({"/bin/bash", kScript}, script_environment(sandbox, "korvanel-absent-" + std::to_string(::getpid())));
    if (!script.read_until(kReady) && script.err_so_far().starts_with("korvanel: the private JACK server did not start; see ")) {
        // libjack allows a few servers per machine; a machine full of them cannot start one more.
        const std::string log = script.err_so_far().substr(script.err_so_far().rfind(' ') + 1);
        // `log` is what follows the last space of the message, so it still ends in a newline,
        // which is cut off here. If the file cannot be opened, the text is empty and the test goes
        // on to fail below.
        std::ifstream file(log.substr(0, log.size() - 1));
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (text.find("Too many servers already active") != std::string::npos) {
            GTEST_SKIP() << "this machine already runs as many JACK servers as libjack allows";
        }
    }
    // Searches the output already collected, because the condition above has done the waiting.
    ASSERT_NE(script.out_so_far().find(kReady), std::string::npos) << script.out_so_far() << script.err_so_far();
    const std::string& out = script.out_so_far();
    const std::string started = "started a private JACK server \"korvanel-run-";
    const auto at = out.find(started);
    ASSERT_TRUE(out.starts_with("korvanel: no JACK server answers and no ALSA or PulseAudio device exists: ") &&
                at != std::string::npos)
        << out;
    // The search starts at the announcement, so an earlier "pid " cannot match. Adding 4 skips
    // "pid ", and stol stops at the first character after the digits.
    const auto pid_at = out.find("pid ", at);
    const pid_t jack = static_cast<pid_t>(std::stol(out.substr(pid_at + 4)));
    EXPECT_TRUE(process_exists(jack));
    EXPECT_NE(out.find("korvanel: control socket " + sandbox.socket_path().string() + "\n"), std::string::npos) << out;

    ::kill(script.pid(), SIGTERM);
    // Waiting for the script to end comes before the checks below, since stopping the server and
    // removing the socket are part of its shutdown.
    const Finished finished = script.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    EXPECT_FALSE(process_exists(jack)) << "the private server is stopped with the session";
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
}

TEST(RunScript, ARunningServerIsUsedAndLeftRunning) {
    const char* server = std::getenv("KORVANEL_TEST_JACK_SERVER");
    if (server == nullptr) GTEST_SKIP() << "KORVANEL_TEST_JACK_SERVER is not set (scripts/test.sh starts one)";
    Sandbox sandbox(true);
    SpawnedProcess script({"/bin/bash", kScript}, script_environment(sandbox, server));
    ASSERT_TRUE(script.read_until(kReady)) << script.out_so_far() << script.err_so_far();
    EXPECT_EQ(script.out_so_far().find("private JACK server"), std::string::npos) << script.out_so_far();
    ::kill(script.pid(), SIGTERM);
    EXPECT_TRUE(script.wait().exited_with(0));
    // JACK_NO_START_SERVER keeps the check from starting a server itself. grep -x must match the
    // whole line, so "not running" does not count, and the pipeline's exit status is that of grep.
    const std::string check = "JACK_NO_START_SERVER=1 jack_wait -s '" + std::string(server) + "' -c 2>/dev/null | grep -qx running";
    EXPECT_EQ(std::system(check.c_str()), 0) << "the running server is still there";
}

} // namespace
} // namespace korvanel::bootstrap
