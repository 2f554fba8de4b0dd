/*
 * Checks the probe switch at two levels. The first test feeds argument lists to
 * read_probe_invocation through outcome, which folds the three possible results into one string to
 * compare. The second calls run_if_requested with C-style argument arrays and a recording probe,
 * and checks the exit code, the path handed on and the text on standard error.
 */
#include "korvanel/cli/plugin_probe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvanel::cli {
namespace {

using namespace std::string_view_literals;

// What the reading of the arguments after the executable path answers:
// "start" for a normal start, "probe <path>" or the error text.
std::string outcome(const std::vector<std::string_view>& arguments) {
    const ProbeInvocation invocation = read_probe_invocation(arguments);
    if (std::holds_alternative<NormalStart>(invocation)) return "start";
    if (const auto* request = std::get_if<ProbeRequest>(&invocation)) return "probe " + std::string(request->bundle_path);
    return std::get<InvalidInvocation>(invocation).error;
}

TEST(ProbeSwitch, ChecksTheArgumentsInOrder) {
    const std::string_view sw = kProbeSwitch;
    struct Case {
        std::vector<std::string_view> arguments;
        std::string expected;
    };
    // The rows follow the order of the checks, so a list with several faults shows which is
    // reported first. The literal "sc\xFF" "an" is split because a hex escape would take the
    // following "a" as another digit.
    const Case cases[] = {
        {{}, "start"},
        {{"--verbose"}, "start"},
        {{"--korvanel-plugin-scan-probe-v2", "scan-bundle", "/a.vst3"}, "start"},
        {{"--korvanel-plugin-scan-probe-v1=1"}, "start"},
        {{"--KORVANEL-PLUGIN-SCAN-PROBE-V1", "scan-bundle", "/a.vst3"}, "start"},
        {{"x", sw, "scan-bundle", "/a.vst3"}, "start"},
        {{sw}, "missing command"},
        {{sw, "scan"}, "unknown command: scan"},
        {{sw, "Scan-bundle", "/a.vst3"}, "unknown command: Scan-bundle"},
        {{sw, "scan-bundle "}, "unknown command: scan-bundle "},
        {{sw, ""}, "unknown command: "},
        {{sw, "sc\xFF" "an"sv}, "unknown command: sc\xEF\xBF\xBD" "an"},
        {{sw, "scan-bundle"}, "missing bundle path"},
        {{sw, "scan-bundle", "/a.vst3", ""}, "unexpected trailing arguments"},
        {{sw, "scan-bundle", "/a.vst3", "--force", "x"}, "unexpected trailing arguments"},
        {{sw, "scan-bundle", "/Pl\xFFug.vst3"sv}, "probe /Pl\xFFug.vst3"},
        {{sw, "scan-bundle", ""}, "probe "},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets make empty arguments and trailing blanks visible in a failure message, as in
        // "[scan-bundle ]".
        for (auto a : c.arguments) shown += "[" + std::string(a) + "]";
        EXPECT_EQ(outcome(c.arguments), c.expected) << shown;
    }
}

// ProbeEntry is a plain function pointer, so the recorder cannot capture anything and leaves the
// path here. It is kept as a string, a copy that does not depend on the argument vector of the
// finished call.
std::string g_probed;
int record_probe(std::string_view bundle_path) {
    g_probed = bundle_path;
    // Differs from 0 and from the invocation error's 64, so the test can tell that the probe's own
    // code came through.
    return 7;
}

TEST(ProbeSwitch, RunsTheProbeOrWritesTheInvocationError) {
    const char* valid[] = {"/usr/bin/korvanel", "--korvanel-plugin-scan-probe-v1", "scan-bundle", "/b/X.vst3"};
    EXPECT_EQ(run_if_requested(4, valid, record_probe), 7);
    EXPECT_EQ(g_probed, "/b/X.vst3");

    const char* invalid[] = {"/usr/bin/korvanel", "--korvanel-plugin-scan-probe-v1", "scan"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_if_requested(3, invalid, record_probe), kInvalidInvocationExitCode);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[plugin-scan-probe] invalid invocation: unknown command: scan\n");

    const char* normal[] = {"/usr/bin/korvanel"};
    EXPECT_EQ(run_if_requested(1, normal, record_probe), std::nullopt);
}

} // namespace
} // namespace korvanel::cli
