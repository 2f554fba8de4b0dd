#pragma once
// The plug-in runtime and the engine worker as an engine restart reaches them:
// the parameter and latency registries, the live instances (named with the
// panic monitor's tracks), the instance map's tables and its
// operation lock, the worker's delay table, and the editor windows through
// `windows`. Called on the configuration
// command's thread; taking the operation lock on the main thread stops the
// process, and a worker that refuses the empty delay table is ignored.

#include "korvanel/engine_worker/engine.hpp"

#include "korvanel/audio_engine/engine_restart.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/engine/panic_monitor.hpp"

#include <memory>

namespace korvanel::engine_worker {

// Every argument is required; a null one is a broken invariant.
[[nodiscard]] std::shared_ptr<audio_engine::RestartServices> plugin_restart_services(
    std::shared_ptr<plugin_runtime::PluginInstanceMap> instances,
    std::shared_ptr<plugin_runtime::PluginParamRegistry> parameters,
    std::shared_ptr<plugin_runtime::PluginLatencyRegistry> latencies,
    std::shared_ptr<const daw::engine::PanicMonitorRegistry> panic_monitors, std::shared_ptr<Engine> engine,
    std::shared_ptr<const daw::audio_api::MainThreadDispatcher> main_thread,
    audio_engine::PrepareWindowRetirement windows);

} // namespace korvanel::engine_worker
