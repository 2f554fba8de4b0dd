/*
 * Starts a periodic worker for `pass` under the latency follower's role, with a stop handle made
 * here and so shared with no other worker.
 */
#include "korvanel/plugin_runtime/plugin_latency_follower.hpp"

#include <utility>

namespace korvanel::plugin_runtime {

PluginParamWorker spawn_plugin_latency_follower(std::function<void()> pass, std::chrono::nanoseconds period) {
    return spawn_periodic_plugin_worker(kPluginLatencyFollowerRole, std::make_shared<PluginParamThrottleHandle>(),
                                        std::move(pass), period);
}

} // namespace korvanel::plugin_runtime
