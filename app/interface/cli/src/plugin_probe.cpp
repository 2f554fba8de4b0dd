/*
 * Sorts a command line into a normal start, a probe request or an invocation error, and turns the
 * last two into an exit code. run_if_requested looks for the switch, has read_probe_invocation
 * check the rest, then calls the probe or writes the error. end_probe_process is left to the
 * caller, which passes it that code.
 */
#include "korvanel/cli/plugin_probe.hpp"

#include "daw/core/utf8_text.hpp"

#include <cstdio>
#include <vector>

#include <unistd.h>

namespace korvanel::cli {

ProbeInvocation read_probe_invocation(std::span<const std::string_view> arguments) {
    if (arguments.empty() || arguments[0] != kProbeSwitch) return NormalStart{};
    if (arguments.size() < 2) return InvalidInvocation{"missing command"};
    if (arguments[1] != kScanBundleCommand) {
        return InvalidInvocation{"unknown command: " + daw::core::lossy_utf8(arguments[1])};
    }
    if (arguments.size() < 3) return InvalidInvocation{"missing bundle path"};
    if (arguments.size() > 3) return InvalidInvocation{"unexpected trailing arguments"};
    return ProbeRequest{arguments[2]};
}

std::optional<int> run_if_requested(int argc, const char* const* argv, ProbeEntry probe) {
    // The switch only counts in first place: look no further unless it is there.
    if (argc < 2 || std::string_view(argv[1]) != kProbeSwitch) return std::nullopt;
    // Needs the argc check above: with at least two entries, argv + 1 to argv + argc is a valid
    // range.
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const ProbeInvocation invocation = read_probe_invocation(arguments);
    if (const auto* request = std::get_if<ProbeRequest>(&invocation)) return probe(request->bundle_path);
    // Cannot throw: the switch was seen above, so NormalStart is ruled out.
    const auto& invalid = std::get<InvalidInvocation>(invocation);
    const std::string line = "[plugin-scan-probe] invalid invocation: " + invalid.error + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kInvalidInvocationExitCode;
}

void end_probe_process(int code) noexcept {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace korvanel::cli
