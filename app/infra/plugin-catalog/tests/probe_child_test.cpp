// The child side as the scanner meets it: the real `korvanel` executable
// started with the probe switch, its bytes read by a shell pipeline.

#include "probe_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>

namespace korvanel::plugin_catalog {
namespace {

using testing::ScopedEnvironment;
using testing::test_bundle;

struct ChildRun {
    std::string captured; // what the pipeline hands back
    // Stays -1 when no pipe could be opened. Otherwise a normal exit gives its code, 0 to 255, and
    // a death by signal gives 1000 plus the signal number, so signal 11 reads 1011 and cannot pass
    // for an exit code.
    int status = -1;
};

// Runs the probe of `bundle` through /bin/sh; `redirections` decide what the
// pipe captures (by default standard output, with standard error dropped).
ChildRun run_probe(const std::string& bundle, const std::string& redirections = "2>/dev/null") {
    // With exec the shell turns into the probe, so pclose reports the probe's own end and not a
    // shell's translation of it. The single quotes keep spaces in the paths, which therefore must
    // not hold a single quote themselves.
    const std::string command = "exec '" + std::string(KORVANEL_EXECUTABLE) +
                                "' --korvanel-plugin-scan-probe-v1 scan-bundle '" + bundle + "' " + redirections;
    ChildRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Reads to end of file before pclose waits for the child. Appending by count keeps any NUL
    // bytes the plug-in may print.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.captured.append(buffer, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return run;
}

// A file that cannot be opened reads as an empty string, so an empty result alone does not prove
// that the file exists.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The leading line break is part of what the probe prints: it puts the envelope on its own line
// even after unfinished output. The text stops right before the outcome's value.
const std::string kEnvelopeStart = "\n{\"marker\":\"korvanel-plugin-scan-probe\",\"protocolVersion\":1,\"outcome\":";

class ProbeChild : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/korvanel-probe-child-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(ProbeChild, PrintsTheGainBundleAsOneEnvelopeLineAndNothingElse) {
    const std::string bundle = test_bundle("Gain").string();
    const ChildRun run = run_probe(bundle, "2>'" + (dir_ / "stderr").string() + "'");
    EXPECT_EQ(run.status, 0);
    const std::string expected =
        kEnvelopeStart +
        R"({"status":"success","plugins":[{"identifier":{"format":"vst3","path":")" + bundle +
        R"(","classId":"4454504761696E436F6D706F6E656E74"},"name":"DTP Gain","vendor":"DTP Class Vendor",)"
        R"("version":"1.0.0","category":"Fx|Dynamics","isInstrument":false,)"
        R"("capabilities":{"probed":true,"eventInputBuses":1,"audioInputBuses":1,"audioOutputBuses":1}}]}})"
        "\n";
    EXPECT_EQ(run.captured, expected);
    EXPECT_EQ(read_file(dir_ / "stderr"), "");
}

TEST_F(ProbeChild, AFailedScanTravelsInTheEnvelopeWithExitCode0) {
    const std::string bundle = (dir_ / "Missing.vst3").string();
    const ChildRun run = run_probe(bundle);
    EXPECT_EQ(run.status, 0);
    const std::string start = kEnvelopeStart + R"({"status":"error","message":")";
    EXPECT_TRUE(run.captured.starts_with(start)) << run.captured;
    // Closes the message, the outcome and the envelope, with nothing after the line break.
    EXPECT_TRUE(run.captured.ends_with("\"}}\n")) << run.captured;
    EXPECT_NE(run.captured.find(bundle), std::string::npos) << "the message names the bundle: " << run.captured;
}

TEST_F(ProbeChild, AnUnwritableStandardOutputGivesExitCode74AndOneLine) {
    // The order matters: standard error first takes over the pipe, then standard output moves to
    // /dev/full, where writes fail. Swapped, both would go to /dev/full and nothing would be
    // captured.
    const ChildRun run = run_probe(test_bundle("Gain").string(), "2>&1 >/dev/full");
    EXPECT_EQ(run.status, 74);
    EXPECT_EQ(run.captured, "[plugin-scan-probe] write envelope failed\n");
}

TEST_F(ProbeChild, LeavesWithoutRunningThePlugInsExitCode) {
    const std::filesystem::path log = dir_ / "calls.log";
    const ScopedEnvironment environment({{"DAW_VST3_TEST_LOG", log.string()}, {"DAW_VST3_TEST_FLOOD_KIB", "1"}});
    const ChildRun run = run_probe(test_bundle("Flood").string(), "2>'" + (dir_ / "stderr").string() + "'");
    EXPECT_EQ(run.status, 0);
    // The plug-in's unfinished output comes first; the envelope has a line of its own.
    EXPECT_TRUE(run.captured.starts_with(std::string(1024, 'o') + kEnvelopeStart + R"({"status":"success")"))
        << run.captured.substr(0, 1100);
    EXPECT_EQ(read_file(dir_ / "stderr"), std::string(1024, 'e'));
    const std::string calls = read_file(log);
    // Needed before the check for the missing unload line, which an absent or empty log would also
    // pass.
    EXPECT_NE(calls.find("Flood: entry handle\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Flood: unloaded"), std::string::npos) << "a library destructor ran at exit:\n" << calls;
}

} // namespace
} // namespace korvanel::plugin_catalog
