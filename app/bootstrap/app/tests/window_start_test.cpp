// The real executable started with `--window`: what it refuses, and with a
// display (xvfb-run in CI) the window shell module loaded, the control socket
// beside the window and no MCP bridge of the back end's own.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"
#include "window_sandbox.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using testing::Finished;
using testing::kReady;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::window_environment;
using testing::window_shell_built;
using testing::with_executable;

// Each case runs the executable to its own exit without a signal, so a start that went on instead
// of refusing would hang in the wait rather than fail a check.
TEST(WindowStart, RefusalsEndItWith64AndOneLine) {
    const std::string no_shell = "korvanel: --window needs the window shell, which this build does not have yet; "
                                 "start without it for the headless back end";
    const std::string no_bridge = "korvanel: --window starts no MCP bridge of its own (the user interface does), so "
                                  "--no-mcp and --mcp-write do not go with it";
    struct Case {
        std::vector<std::string> arguments;
        // With nullopt, window_environment adds no DISPLAY entry, which is how the "not set" case
        // differs from the one naming a display that cannot be opened.
        std::optional<std::string> display;
        std::string line;
    };
    // The first two cases have no display either and expect the bridge line in both kinds of
    // build, so the check of the arguments has to come before those for the module and the
    // display. The last two depend on the build: without the module the missing shell is reported,
    // whatever DISPLAY says.
    const Case cases[] = {
        {{"--window", "--mcp-write"}, std::nullopt, no_bridge},
        {{"--no-mcp", "--window"}, std::nullopt, no_bridge},
        {{"--window"}, std::nullopt,
         window_shell_built() ? "korvanel: --window cannot open display (DISPLAY is not set)" : no_shell},
        {{"--window"}, ":12345", window_shell_built() ? "korvanel: --window cannot open display \":12345\"" : no_shell},
    };
    for (const Case& c : cases) {
        // A new sandbox for each case keeps the list of created files to what that one start left.
        Sandbox sandbox;
        SpawnedProcess process(with_executable(c.arguments), window_environment(sandbox, c.display));
        const Finished finished = process.wait();
        EXPECT_TRUE(finished.exited_with(64)) << c.line << " status " << finished.status << "\n" << finished.err;
        // The whole of stderr is compared, so a second line or a warning from a library fails the
        // case too.
        EXPECT_EQ(finished.err, c.line + "\n");
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(sandbox.created(), std::vector<std::string>{}) << c.line;
    }
}

TEST(WindowStart, WithADisplayTheWindowRunsBesideTheControlSocketWithoutABridge) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
    if (!window_shell_built()) GTEST_SKIP() << "no window shell in this build";
    Sandbox sandbox;
    std::filesystem::create_directories(sandbox.root / "resources" / "ui");
    SpawnedProcess process(with_executable({"--window"}), window_environment(sandbox, std::string(display)));
    // The exact comparison of the output and the call through the socket both rely on the start
    // being complete.
    ASSERT_TRUE(process.read_until(kReady)) << process.err_so_far();
    EXPECT_EQ(process.out_so_far(), "korvanel: control socket " + sandbox.socket_path().string() + "\n" +
                                        std::string(kReady));
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "mcp-bridge.json"));

    const auto file = sandbox.root / "five.txt";
    // The temporary stream closes at the end of this statement, so all five bytes are in the file
    // before its size is asked for.
    std::ofstream(file) << "12345";
    SpawnedProcess ctl({KORVANEL_CTL_EXECUTABLE, "call", "file_metadata", R"({"path":")" + file.string() + R"("})"},
                       sandbox.environment());
    const Finished called = ctl.wait();
    EXPECT_TRUE(called.exited_with(0)) << called.status << called.err;
    // Only the end of the answer is compared: "12345" without a newline gives size 5.
    EXPECT_TRUE(called.out.ends_with(",\"size\":5}\n")) << called.out;

    ::kill(process.pid(), SIGTERM);
    const Finished finished = process.wait();
    // SIGTERM must lead to an ordinary exit with 0; a process killed by the signal would not pass.
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
}

} // namespace
} // namespace korvanel::bootstrap
