// The real `korvanel` executable, started as the plug-in scanner and as a
// user would start it.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "korvanel/mcp/descriptor_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using testing::Finished;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::with_executable;

// Starts a normal (not probe) process, waits until it watches for quit
// signals, sends `signal_number` and waits for its end.
Finished start_and_signal(const Sandbox& sandbox, const std::vector<std::string>& arguments, int signal_number) {
    // The process runs in the caller's sandbox, so the caller can still look at the folders it
    // left after this function returns.
    SpawnedProcess process(with_executable(arguments), sandbox.environment());
    EXPECT_GT(process.pid(), 0);
    // The wait is bounded. If the thread has not shown up after 60 s the loop simply ends, the
    // signal goes out anyway and the caller's check of the exit status decides the test.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // A signal sent too early would meet the default action of SIGTERM or SIGINT, which kills the
    // process: the wait status would then name a signal instead of exit code 0.
    while (!process.has_thread_named("korvanel-signals") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ::kill(process.pid(), signal_number);
    return process.wait();
}

// Selects probe mode when it is the first argument. The match covers the whole text, version
// suffix included: the same switch ending in `v2` is refused as an unknown option further down.
const std::string kSwitch = "--korvanel-plugin-scan-probe-v1";

TEST(ExecutableProbeSwitch, InvalidInvocationsExitWith64AndOneLine) {
    // `arguments` follow the executable's path; `error` is the part of the message after the fixed
    // "invalid invocation: " prefix.
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // The command is judged before the number of arguments, so `scan` with two more arguments is
    // still an unknown command, and its case counts (`Scan-bundle`). An empty trailing argument is
    // an argument too. In the broken UTF-8 case C3 opens a two-byte sequence that 28, a `(`,
    // cannot continue: C3 alone becomes U+FFFD (EF BF BD) and the `(` stays. That literal is split
    // because `\x28an` would read the `a` as another hex digit.
    const Case cases[] = {
        {{kSwitch}, "missing command"},
        {{kSwitch, "scan"}, "unknown command: scan"},
        {{kSwitch, "Scan-bundle", "/b/A.vst3"}, "unknown command: Scan-bundle"},
        {{kSwitch, "scan", "/b/A.vst3", "more"}, "unknown command: scan"},
        {{kSwitch, "sc\xC3\x28" "an"}, "unknown command: sc\xEF\xBF\xBD(an"},
        {{kSwitch, "scan-bundle"}, "missing bundle path"},
        {{kSwitch, "scan-bundle", "/b/A.vst3", ""}, "unexpected trailing arguments"},
        {{kSwitch, "scan-bundle", "/b/A.vst3", "x", "y"}, "unexpected trailing arguments"},
    };
    for (const Case& c : cases) {
        // A new sandbox for each case, so what `created()` lists can come from this run alone.
        Sandbox sandbox;
        SpawnedProcess process(with_executable(c.arguments), sandbox.environment());
        const Finished finished = process.wait();
        EXPECT_TRUE(finished.exited_with(64)) << c.error << " status " << finished.status;
        // Compared whole, so a second line or a sanitizer report on standard error fails the case
        // as well.
        EXPECT_EQ(finished.err, "[plugin-scan-probe] invalid invocation: " + c.error + "\n");
        EXPECT_EQ(finished.out, "");
        // `created()` leaves out the `resources` folder, which the sandbox makes itself. An empty
        // list therefore means that the process made nothing under the root.
        EXPECT_EQ(sandbox.created(), std::vector<std::string>{}) << "probe mode touches no application folder";
    }
}

TEST(ExecutableProbeSwitch, AValidInvocationReachesTheProbeEntry) {
    Sandbox sandbox;
    // FF cannot occur in valid UTF-8, so this path survives only if it is handled as bytes. In the
    // JSON output, which must be valid text, it appears as U+FFFD.
    SpawnedProcess process(with_executable({kSwitch, "scan-bundle", "/b/Pl\xFFug.vst3"}), sandbox.environment());
    const Finished finished = process.wait();
    // The bundle does not exist: the probe reports that in its envelope and
    // still succeeds. The path reached it byte for byte (shown repaired).
    EXPECT_TRUE(finished.exited_with(0)) << finished.status;
    // The envelope starts on a line of its own, hence the leading newline. Its beginning and end
    // are pinned exactly, while the message between them is searched just for the path, so its
    // wording may change.
    EXPECT_TRUE(finished.out.starts_with(
        "\n{\"marker\":\"korvanel-plugin-scan-probe\",\"protocolVersion\":1,\"outcome\":{\"status\":\"error\",\"message\":\""))
        << finished.out;
    // The quote closes the message, the two braces close `outcome` and the envelope; nothing but
    // the newline may follow.
    EXPECT_TRUE(finished.out.ends_with("\"}}\n")) << finished.out;
    EXPECT_NE(finished.out.find("/b/Pl\xEF\xBF\xBDug.vst3"), std::string::npos) << finished.out;
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(sandbox.created(), std::vector<std::string>{});
}

TEST(ExecutableStart, WithoutArgumentsTheApplicationStartsHeadlessAndQuitsCleanly) {
    // Both signals must lead to the same orderly end, each tried on a process and folders of its
    // own.
    for (const int signal_number : {SIGTERM, SIGINT}) {
        Sandbox sandbox;
        const Finished finished = start_and_signal(sandbox, {}, signal_number);
        EXPECT_TRUE(finished.exited_with(0)) << signal_number << " status " << finished.status << "\n" << finished.err;
        // Which device lines appear depends on the machine, so they are filtered out first; what
        // is left must be empty.
        EXPECT_EQ(testing::without_device_lines(finished.err), "") << signal_number;
    }
}

TEST(ExecutableStart, TheProbeSwitchCountsOnlyInFirstPlace) {
    // The first list shows that a similar switch does not count, the second that the right switch
    // is not looked for behind another argument. Both runs must complain about their first
    // argument.
    const std::vector<std::string> arguments[] = {
        {"--korvanel-plugin-scan-probe-v2", "scan-bundle", "/b/A.vst3"},
        {"--verbose", kSwitch, "scan-bundle", "/b/A.vst3"},
    };
    for (const auto& a : arguments) {
        Sandbox sandbox;
        SpawnedProcess process(with_executable(a), sandbox.environment());
        const Finished finished = process.wait();
        // Taken as an option of the application, which has none of that name.
        EXPECT_TRUE(finished.exited_with(64)) << a.front() << " status " << finished.status;
        // Probe mode also exits with 64 on bad arguments, so the code alone proves little. The
        // `korvanel:` prefix, in place of `[plugin-scan-probe]`, shows which of the two refused.
        EXPECT_TRUE(finished.err.starts_with("korvanel: unknown option `" + a.front() + "`\n")) << finished.err;
        EXPECT_EQ(finished.out, "");
    }
}

// The instance holding the data folder removes whatever descriptor it finds
// there: no other running bridge can own it, even when the pid it names runs.
TEST(ExecutableStart, StartUpRemovesAnMcpDescriptorNoRunningBridgeOwns) {
    // Yields the pid of a process that has ended. The `waitpid` matters: until it is reaped, a
    // zombie still holds its pid and would look alive to `kill(pid, 0)`. The child leaves through
    // `_exit` so that it does not run the test process's exit handlers or flush its copied
    // buffers.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // `line` is all that may remain on standard error after filtering. It is empty for an owner
    // that has ended, as that descriptor is removed without a word.
    struct Case {
        const char* name;
        pid_t owner;
        std::string line;
    };
    // The test process itself serves as the running owner: it is sure to be alive for the whole
    // case.
    const Case cases[] = {
        {"left by a process that ended", ended, ""},
        {"naming a process that runs but holds no bridge", ::getpid(),
         "[mcp_bridge] descriptor of process " + std::to_string(::getpid()) +
             " removed: this instance holds the data folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const std::filesystem::path descriptor = sandbox.root / "data" / "korvanel" / "mcp-bridge.json";
        // The sandbox does not create the data folder, so it has to be made here before a
        // descriptor can be planted in it.
        std::filesystem::create_directories(descriptor.parent_path());
        const std::string text = mcp::descriptor_text({"127.0.0.1", 4242, "00000000-0000-4000-8000-000000000000",
                                                       "http://127.0.0.1:4242/mcp",
                                                       static_cast<std::uint32_t>(c.owner), false});
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the process starts.
        std::ofstream(descriptor) << text;
        // Without the bridge, which would write its own descriptor.
        SpawnedProcess process(with_executable({"--no-mcp"}), sandbox.environment());
        // One deadline covers both waits below, so together they take at most about 60 s.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!process.has_thread_named("korvanel-signals") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // The clean-up is a setup step: wait for its effect before quitting.
        while (std::filesystem::exists(descriptor) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ::kill(process.pid(), SIGTERM);
        const Finished finished = process.wait();
        EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
        // The wait above ends on removal and on time-out alike; this check tells the two apart.
        EXPECT_FALSE(std::filesystem::exists(descriptor));
        EXPECT_EQ(testing::without_device_lines(finished.err), c.line);
    }
}

} // namespace
} // namespace korvanel::bootstrap
