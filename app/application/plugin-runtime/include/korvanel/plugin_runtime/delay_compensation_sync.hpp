#pragma once
// Sends the engine worker a fresh delay table for every instrument chain after
// each change to the set of instances or to a bypass. The table is sent whole,
// also when empty, so delays of removed or bypassed instruments disappear. A
// refused send prints "[pdc] set_delay_compensation skipped: {}\n" (the send
// error in the braces) on standard error and is not reported to the caller;
// the next successful one sends the complete table. Command threads: one
// table is read and queued at a time (the queueing never waits), so operations
// of different tracks running side by side never leave an older table the last
// one sent.

#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"

#include "daw/scheduler/delay_compensation.hpp"

#include <expected>
#include <string>

namespace korvanel::plugin_runtime {

// The engine worker's command channel as delay compensation uses it.
class DelayCompensationCommandSink {
public:
    virtual ~DelayCompensationCommandSink() = default;
    // Queues the command that installs the table as the session's delay source;
    // fails with the send error ("engine not started", "sending on a closed channel").
    virtual std::expected<void, std::string> install_delay_compensation(daw::scheduler::SourceDelayMap table) = 0;
};

void sync_delay_compensation(DelayCompensationCommandSink& engine, const PluginInstanceMap& map,
                             const PluginLatencyRegistry& registry);

} // namespace korvanel::plugin_runtime
