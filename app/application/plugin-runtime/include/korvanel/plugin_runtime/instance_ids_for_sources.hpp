#pragma once
// The instance id text of each of a list of plug-in sources, for the records
// keyed by it (the panic monitor): the one its editor window entry holds, else
// the one its parameter registry entry holds, else, for the instance being
// removed, its own. Creation and removal call it before they tear anything
// down, and drop the sources' per-instance registrations with it at the end.
// Any thread but the audio thread; each registry is locked only inside its
// own lookup.

#include "korvanel/plugin_runtime/plugin_param_registry.hpp"

#include "korvanel/plugin_window/plugin_window_registry.hpp"

#include "daw/core/source_id.hpp"
#include "daw/engine/panic_monitor.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::plugin_runtime {

// A source and the instance id found for it, if any.
using SourceInstanceId = std::pair<AudioSourceId, std::optional<std::string>>;

// The instance being removed: its source id and instance id.
using RemovedInstance = std::pair<AudioSourceId, std::string>;

// One pair per source, in the order given.
[[nodiscard]] std::vector<SourceInstanceId> instance_ids_for_sources(
    std::span<const AudioSourceId> sources, const plugin_window::PluginWindowRegistry& windows,
    const PluginParamRegistry& params, const std::optional<RemovedInstance>& removed = std::nullopt);

class PluginLatencyRegistry;

// For each source, in order: its parameter registration, its panic record
// (under the id found before, else the one the parameter registry held) and
// its latency.
void deregister_plugin_sources(std::span<const SourceInstanceId> sources, PluginParamRegistry& params,
                               daw::engine::PanicMonitorRegistry& panic_monitor, PluginLatencyRegistry& latencies);

} // namespace korvanel::plugin_runtime
