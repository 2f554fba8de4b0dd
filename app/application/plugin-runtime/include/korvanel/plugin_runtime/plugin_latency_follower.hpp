#pragma once
// The latency follower thread, "korvanel-plugin-latency": every 33 ms it runs
// one pass that lets delay compensation follow the latencies live plug-ins
// report now (a plug-in restarted after a latency change reports a new one).
// It reuses the parameter throttle's stop flag and joining worker: dropping
// the worker stops the thread after at most the running pass.

#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace korvanel::plugin_runtime {

inline constexpr std::string_view kPluginLatencyFollowerRole = "korvanel-plugin-latency";
inline constexpr std::chrono::milliseconds kPluginLatencyFollowerPeriod{33};

// Starts the thread running `pass` once per `period`.
[[nodiscard]] PluginParamWorker spawn_plugin_latency_follower(
    std::function<void()> pass, std::chrono::nanoseconds period = kPluginLatencyFollowerPeriod);

} // namespace korvanel::plugin_runtime
