// The parent side against real children: the built `korvanel` executable (or
// this test program, the default) probing the VST3 host's test bundles, with
// every process group checked for survivors after each run.

#include "korvanel/plugin_catalog/probe_process.hpp"

#include "probe_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace korvanel::plugin_catalog {
namespace {

using namespace std::chrono_literals;
using testing::group_survivors;
using testing::ScopedEnvironment;
using testing::test_bundle;
using testing::wait_until_sleeping;

// Ten minutes, far beyond the 1000 ms deadlines and the 20 s limit below, so a hanging child ends
// in these tests only by being stopped. It is text because it travels in an environment variable.
const std::string kHang = "600000"; // DAW_VST3_TEST_BLOCK_MS of a hanging initialize

// "plugins A, B" for a success, else the failure's display text.
std::string shown(const ProbeResult& result) {
    if (!result) return result.error().display();
    std::string text = "plugins";
    for (const auto& info : *result) text += " " + info.name;
    return text;
}

// `pattern` may hold "{}" for the failure's number and one "…" for any text.
bool matches(const std::string& text, std::string pattern, std::uint64_t number) {
    // The number comes from the failure itself, since a measured time cannot be known in advance.
    if (const auto at = pattern.find("{}"); at != std::string::npos) pattern.replace(at, 2, std::to_string(number));
    const auto gap = pattern.find("…");
    if (gap == std::string::npos) return text == pattern;
    const std::string prefix = pattern.substr(0, gap);
    // The ellipsis takes several bytes in UTF-8, so its length is asked for and not assumed to be
    // 1.
    const std::string suffix = pattern.substr(gap + std::string("…").size());
    // The length check keeps prefix and suffix from sharing characters: without it, prefix "ab"
    // and suffix "bc" would accept "abc".
    return text.size() >= prefix.size() + suffix.size() && text.starts_with(prefix) && text.ends_with(suffix);
}

// Decides which cancel flag the scan gets: absent passes a null pointer, the other values pass a
// real flag.
enum class Flag {
    absent,
    clear,      // given, never set
    preset,     // set before the call
    when_asleep // set once the child sleeps in BlockInit's initialize
};

TEST(ScanBundleIsolated, EndsEveryKindOfChildAndLeavesNoProcessBehind) {
    struct Case {
        const char* what;
        std::string bundle;
        std::vector<std::pair<std::string, std::string>> environment;
        Flag flag;
        std::chrono::milliseconds deadline;
        std::string executable; // empty: the built korvanel; "self": the default
        std::string expected;   // see `matches`
        // How often on_spawned has to fire: 0 when the scan ends before a child exists, 2 when a
        // failed first child is followed by a retry.
        std::size_t children;
    };
    // 256 KiB, the amount of standard error kept from a child. The comparison is exact, so this
    // has to change together with that limit.
    const std::string korvanel_tail(262'144, 'e');
    // In these cases only a child that crashes or exits with an error code is started a second
    // time. Timeouts, cancellations and errors reported in the envelope are final after one child.
    // BlockInit's log goes to /dev/stderr in one case, so that its lines show up in the tail of
    // the failure.
    const Case cases[] = {
        {"a flag already set", "Gain", {}, Flag::preset, kProbeDeadline, "",
         "[plugin-scan-probe:cancelled] scan cancelled", 0},
        {"a flag set while the plug-in hangs", "BlockInit",
         {{"DAW_VST3_TEST_BLOCK_MS", kHang}, {"DAW_VST3_TEST_LOG", "/dev/stderr"}}, Flag::when_asleep, kProbeDeadline,
         "", "[plugin-scan-probe:cancelled] scan cancelled; stderr tail: BlockInit: entry handle\n…"
             "BlockInit: initialize blocking 600000 ms", 1},
        {"a crash in the module entry, retried once", "Crash", {}, Flag::absent, kProbeDeadline, "",
         "[plugin-scan-probe:process-exit] probe exited with signal 11; stderr tail: word", 2},
        {"an exit code, retried once", "ExitCode", {}, Flag::clear, kProbeDeadline, "",
         "[plugin-scan-probe:process-exit] probe exited with exit code 3", 2},
        {"a flood of output without line breaks", "Flood", {}, Flag::absent, kProbeDeadline, "", "plugins DTP Plain", 1},
        {"a flood, then an exit: only the newest standard error is kept", "Flood",
         {{"DAW_VST3_TEST_FLOOD_EXIT", "5"}}, Flag::absent, kProbeDeadline, "",
         "[plugin-scan-probe:process-exit] probe exited with exit code 5; stderr tail: " + korvanel_tail, 2},
        {"a hang without a flag meets the deadline", "BlockInit", {{"DAW_VST3_TEST_BLOCK_MS", kHang}}, Flag::absent,
         1000ms, "", "[plugin-scan-probe:timeout] probe exceeded {} ms", 1},
        {"a hang with a clear flag meets the deadline too", "BlockInit", {{"DAW_VST3_TEST_BLOCK_MS", kHang}},
         Flag::clear, 1000ms, "", "[plugin-scan-probe:timeout] probe exceeded {} ms", 1},
        {"a plug-in that leaves a sleeping process", "Spawner", {}, Flag::absent, kProbeDeadline, "",
         "plugins DTP Plain", 1},
        {"a bundle the host cannot load is not retried", "NoSuchBundle", {}, Flag::absent, kProbeDeadline, "",
         "[plugin-scan-probe:scan-error] audio io error: VST3 bundle binary not found inside …", 1},
        {"the running executable by default", "Gain", {}, Flag::absent, kProbeDeadline, "self", "plugins DTP Gain", 1},
        {"an executable that does not exist", "Gain", {}, Flag::absent, kProbeDeadline, "/nonexistent/korvanel",
         "[plugin-scan-probe:spawn] No such file or directory", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The child inherits these variables, so they have to be in place before the scan starts
        // and stay until it returns.
        const ScopedEnvironment environment(c.environment);
        std::atomic<bool> cancel{c.flag == Flag::preset};
        std::vector<pid_t> children;
        // Lives outside the hook so that it can be joined once the scan is over.
        std::thread canceller;

        ProbeSettings settings;
        settings.deadline = c.deadline;
        // An empty path in the settings means the running executable, so "self" maps to an empty
        // path and an empty case field to the built one.
        settings.executable = c.executable.empty() ? std::filesystem::path(KORVANEL_EXECUTABLE)
                              : c.executable == "self" ? std::filesystem::path()
                                                       : std::filesystem::path(c.executable);
        settings.on_spawned = [&](pid_t pid) {
            children.push_back(pid);
            if (c.flag == Flag::when_asleep) {
                // Waiting in a separate thread lets the hook return at once, so the flag is set
                // while the scan is already watching the child. The pid is copied because the
                // hook's parameter is gone by then. Only cases with one child may use this:
                // assigning to a thread that is still joinable ends the program.
                canceller = std::thread([&cancel, pid] {
                    EXPECT_TRUE(wait_until_sleeping(pid));
                    // Runs even if the wait failed, as the expectation above does not leave the
                    // function; otherwise the scan would go on to its deadline.
                    cancel.store(true);
                });
            }
        };
        const auto started = std::chrono::steady_clock::now();
        const ProbeResult result =
            scan_bundle_isolated(test_bundle(c.bundle), c.flag == Flag::absent ? nullptr : &cancel, settings);
        const auto took = std::chrono::steady_clock::now() - started;
        // The thread refers to the local flag, and destroying a joinable thread would end the
        // program. Without a child there is nothing to join.
        if (canceller.joinable()) canceller.join();

        const std::uint64_t number = result ? 0 : result.error().number();
        // Cut to 400 characters because the flood case would print 256 KiB.
        EXPECT_TRUE(matches(shown(result), c.expected, number)) << shown(result).substr(0, 400);
        EXPECT_EQ(children.size(), c.children);
        if (!result && result.error().kind() == ProbeFailureKind::Timeout) {
            // The failure reports a time no shorter than the deadline, for example 1003 for 1000.
            EXPECT_GE(number, static_cast<std::uint64_t>(c.deadline.count()));
        }
        // Well below the 60 s the Spawner's process sleeps, and below a hang.
        EXPECT_LT(took, 20s);
        // Each child's pid also names its process group, so a process the plug-in started there is
        // found too. After a retry both groups are checked.
        for (const pid_t child : children) {
            EXPECT_EQ(group_survivors(child), std::vector<std::string>{}) << "group " << child;
        }
    }
}

TEST(ScanBundleIsolated, ANulInTheBundlePathStartsNoChild) {
    using namespace std::string_literals;
    std::size_t children = 0;
    ProbeSettings settings;
    settings.on_spawned = [&](pid_t) { ++children; };
    // The s suffix keeps the NUL and what follows it. As a plain C string the path would end at
    // "/b/A.vst3", which is also all that a program argument could carry.
    const auto result = scan_bundle_isolated(std::filesystem::path("/b/A.vst3\0/x"s), nullptr, settings);
    EXPECT_EQ(shown(result), "[plugin-scan-probe:spawn] bundle path holds a NUL byte");
    EXPECT_EQ(children, 0u);
}

// The child holds no descriptor of the parent but its null input and two
// pipes, even one the parent left inheritable (as a library might).
TEST(ScanBundleIsolated, TheChildInheritsNoOtherDescriptor) {
    // Plain pipe() sets no close-on-exec flag, so both ends would pass to a started program unless
    // they are closed on the way.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    char own_link[64] = {};
    // readlink writes no terminating NUL; the zeroed array and the size less one provide it.
    ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(leaked[1])).c_str(), own_link, sizeof own_link - 1), 0);

    const ScopedEnvironment environment({{"DAW_VST3_TEST_BLOCK_MS", kHang}});
    std::atomic<bool> cancel{false};
    std::vector<std::string> child_descriptors;
    std::thread inspector;
    ProbeSettings settings;
    settings.executable = KORVANEL_EXECUTABLE;
    settings.on_spawned = [&](pid_t pid) {
        inspector = std::thread([&, pid] {
            // Looks only once the plug-in hangs, when the probe executable is running and its
            // descriptors are settled.
            EXPECT_TRUE(wait_until_sleeping(pid));
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
                child_descriptors.push_back(entry.path().filename().string() + " " +
                                            std::filesystem::read_symlink(entry.path(), error).string());
            }
            // Has to come after the listing, because cancelling ends the child and its /proc entry
            // with it.
            cancel.store(true);
        });
    };
    const auto result = scan_bundle_isolated(test_bundle("BlockInit"), &cancel, settings);
    // After the join the list is complete and can be read without a lock.
    inspector.join();
    ::close(leaked[0]);
    ::close(leaked[1]);

    EXPECT_EQ(shown(result), "[plugin-scan-probe:cancelled] scan cancelled");
    // Stops here on a wrong count, since the lines below index the list. The index serves as
    // descriptor number because /proc lists them in ascending order.
    ASSERT_EQ(child_descriptors.size(), 3u) << ::testing::PrintToString(child_descriptors);
    EXPECT_EQ(child_descriptors[0], "0 /dev/null");
    for (std::size_t fd = 1; fd <= 2; ++fd) {
        EXPECT_TRUE(child_descriptors[fd].starts_with(std::to_string(fd) + " pipe:[")) << child_descriptors[fd];
        // Both ends of a pipe show the same link text, so this tells the child's own pipes from
        // the one opened above.
        EXPECT_NE(child_descriptors[fd], std::to_string(fd) + " " + own_link);
    }
}

// When the thread that spawned the child ends (here, with its whole process),
// the hanging child is killed instead of living on.
TEST(ScanBundleIsolated, TheChildDiesWithItsParent) {
    // The death-test process runs this body again from the start, so the file
    // that names the child comes from the environment it inherits.
    const char* const kPidFile = "KORVANEL_TEST_PROBE_PID_FILE";
    if (std::getenv(kPidFile) == nullptr) {
        char pattern[] = "/tmp/korvanel-probe-parent-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        ::setenv(kPidFile, (std::string(pattern) + "/child.pid").c_str(), 1);
    }
    const std::filesystem::path pid_file = std::getenv(kPidFile);
    const ScopedEnvironment environment({{"DAW_VST3_TEST_BLOCK_MS", kHang}});

    // The block runs in a separate process whose exit code tells what happened: 0 when the probe
    // was asleep and its parent left, 2 when it was never seen asleep, 3 when the spawning call
    // returned.
    EXPECT_EXIT(
        {
            ProbeSettings settings;
            settings.executable = KORVANEL_EXECUTABLE;
            settings.deadline = 600s;
            settings.on_spawned = [&](pid_t pid) {
                // The temporary stream closes at the end of this statement, which puts the pid on
                // disk before _exit, as that call flushes nothing.
                std::ofstream(pid_file) << pid;
                // Ends the process while the spawning call is still waiting. _exit runs no
                // destructors, so no orderly cleanup in the parent can be what ends the probe.
                std::thread([pid] {
                    if (wait_until_sleeping(pid)) ::_exit(0);
                    ::_exit(2);
                }).detach();
            };
            (void)spawn_probe_once(test_bundle("BlockInit"), nullptr, settings);
            ::_exit(3);
        },
        ::testing::ExitedWithCode(0), "");

    // Remains 0 when the file is missing or empty, which the assertion below catches before 0 is
    // used as a group.
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    // Folder and variable go before the assertions, so a failure leaves neither behind and a
    // repeated run makes a new folder.
    std::filesystem::remove_all(pid_file.parent_path());
    ::unsetenv(kPidFile);
    ASSERT_GT(child, 0);
    EXPECT_EQ(group_survivors(child), std::vector<std::string>{});
}

} // namespace
} // namespace korvanel::plugin_catalog
