#pragma once
// The probe switch. The plug-in scanner starts this executable as
// `<exe> --korvanel-plugin-scan-probe-v1 scan-bundle <bundle path>`; such a
// process runs one probe and exits without creating anything of the
// application. The arguments are raw bytes, compared exactly and never
// decoded, except the unknown command word shown in the error (lossy UTF-8).
// Invocation errors write "[plugin-scan-probe] invalid invocation: {}\n" to
// standard error and answer exit code 64. Main thread, before anything else.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace korvanel::cli {

// Both ends of the scanner contract use these.
inline constexpr std::string_view kProbeSwitch = "--korvanel-plugin-scan-probe-v1";
inline constexpr std::string_view kScanBundleCommand = "scan-bundle";
inline constexpr int kInvalidInvocationExitCode = 64;

// Runs the probe of the bundle at `bundle_path` (bytes unchanged) and answers
// the process exit code (0 to 255).
using ProbeEntry = int (*)(std::string_view bundle_path);

struct NormalStart {};
struct InvalidInvocation {
    std::string error; // "missing command", "unknown command: {}", ...
};
struct ProbeRequest {
    std::string_view bundle_path;
};
using ProbeInvocation = std::variant<NormalStart, InvalidInvocation, ProbeRequest>;

// Reads the arguments after the executable path (`arguments` excludes it).
[[nodiscard]] ProbeInvocation read_probe_invocation(std::span<const std::string_view> arguments);

// Nothing for a normal start; otherwise the exit code of the probe run or of
// the invocation error. `argv` holds `argc` arguments, the executable first.
[[nodiscard]] std::optional<int> run_if_requested(int argc, const char* const* argv, ProbeEntry probe);

// Ends the process with the answered code: flushes standard output and
// standard error, then leaves through _exit, so no static destructor or
// module-exit code of a plug-in the probe loaded can turn a written result
// into a crash.
[[noreturn]] void end_probe_process(int code) noexcept;

} // namespace korvanel::cli
