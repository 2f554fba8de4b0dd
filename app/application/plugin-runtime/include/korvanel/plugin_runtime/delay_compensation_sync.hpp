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
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"

#include "daw/engine/master_command.hpp"
#include "daw/scheduler/delay_compensation.hpp"

#include <expected>
#include <functional>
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

// Sends one master command to the running engine, whole or not at all.
using EngineCommandSend = std::function<std::expected<void, std::string>(daw::engine::MasterCommand)>;

// Lets delay compensation follow the latencies plug-ins report now: each
// changed insert's slot in the running plan (a new plan, swapped whole), then
// the delay table of the instrument chains. A refused send prints
// "[pdc] effect latency skipped: {}\n" and leaves that change pending, so a
// later pass sends it again. Answers whether any latency was taken in use.
// The slots are found by position in the chains: the caller keeps every
// operation that moves or removes inserts out meanwhile (see below).
bool follow_reported_latencies(PluginLatencyRegistry& registry, const PluginInstanceMap& map,
                               DelayCompensationCommandSink& engine, const EngineCommandSend& send);

// One pass of the latency follower: when any latency changed, follows them
// holding the operation lock alone, so no removal or reorder of any track is
// half done (its engine command sent, its chain not yet rewritten) while the
// slots are found and their commands queued behind it. Not the main thread.
template <SharedLockable LifecycleLock>
bool follow_reported_latencies_alone(LifecycleLock& lifecycle, PluginInstanceMap& map,
                                     const daw::audio_api::MainThreadDispatcher& main_thread,
                                     PluginLatencyRegistry& registry, DelayCompensationCommandSink& engine,
                                     const EngineCommandSend& send) {
    if (!registry.has_reported_changes()) return false;
    const auto operation = lock_plugin_runtime_operation_alone(lifecycle, map, main_thread);
    return follow_reported_latencies(registry, map, engine, send);
}

} // namespace korvanel::plugin_runtime
