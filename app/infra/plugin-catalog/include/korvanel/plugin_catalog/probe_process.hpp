#pragma once
// Describes one VST3 bundle in a child process, so a plug-in that crashes,
// hangs or floods its output harms only the child. The child is this
// application's own executable started with the probe switch, in a process
// group of its own, with no descriptor of the parent but its two output pipes.
// Every run has a deadline; a cancel flag, polled every 10 ms, ends it sooner.
// The calling thread is blocked for the whole run and must stay alive while
// the child runs (the child is killed when that thread ends). Failures are
// `ProbeFailure` values; the parent side prints nothing.

#include "korvanel/plugin_catalog/probe_failure.hpp"

#include "daw/plugin_api/plugin_info.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace korvanel::plugin_catalog {

inline constexpr std::chrono::milliseconds kProbeDeadline{30'000};
inline constexpr std::chrono::milliseconds kProbePollInterval{10};

struct ProbeSettings {
    std::chrono::milliseconds deadline = kProbeDeadline;
    // The executable to start; empty: the running one (/proc/self/exe).
    std::filesystem::path executable;
    // Called on the calling thread with each child's process id, which is
    // also its process group id, right after it was started.
    std::function<void(pid_t)> on_spawned;
};

using ProbeResult = std::expected<std::vector<daw::plugin_api::PluginInfo>, ProbeFailure>;

// One run, retried once at once when the child ended abnormally
// (`ProcessExit`) and the flag is not set: at most two children per call.
// `cancel` belongs to the caller and is only read.
[[nodiscard]] ProbeResult scan_bundle_isolated(const std::filesystem::path& bundle_path,
                                               const std::atomic<bool>* cancel = nullptr,
                                               const ProbeSettings& settings = {});

// Exactly one child run (none when the flag is already set).
[[nodiscard]] ProbeResult spawn_probe_once(const std::filesystem::path& bundle_path,
                                           const std::atomic<bool>* cancel = nullptr,
                                           const ProbeSettings& settings = {});

// "exit code {}" or "signal {}" for a raw wait status.
[[nodiscard]] std::string describe_exit_status(int raw_status);

// Kills the child's process group and the child, then reaps the child;
// errors are ignored.
void terminate_and_reap(pid_t pid) noexcept;

} // namespace korvanel::plugin_catalog
