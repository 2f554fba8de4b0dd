#pragma once
// The registered state the plug-in and mixer command adapters take, each
// under the key its commands name it by (the key shows only in the text of a
// missing state).

#include "korvanel/ui/command_context.hpp"

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_teardown.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/plugin_host_state.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/plugin_window/plugin_window_context.hpp"
#include "korvanel/plugin_window/plugin_window_prefs.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/engine/panic_monitor.hpp"

#include <string>
#include <string_view>

namespace korvanel::ui::commands {

inline constexpr auto instance_id = args::required<std::string>("instanceId");

inline constexpr auto audio_state = args::state<audio_engine::AudioEngineState>("audio");
inline constexpr auto instance_map = args::state<plugin_runtime::PluginInstanceMap>("instanceMap");
inline constexpr auto input_factory = args::state<audio_engine::RealMixerInputSourceFactory>("inputFactory");
inline constexpr auto meter_registry = args::state<daw::engine::MeterRegistry>("meterRegistry");
inline constexpr auto panic_registry = args::state<daw::engine::PanicMonitorRegistry>("panicRegistry");
inline constexpr auto latency_registry = args::state<plugin_runtime::PluginLatencyRegistry>("latencyRegistry");
inline constexpr auto param_registry = args::state<plugin_runtime::PluginParamRegistry>("paramRegistry");
inline constexpr auto cache_state = args::state<plugin_runtime::PluginCacheState>("cacheState");
inline constexpr auto host_state = args::state<plugin_runtime::PluginHostState>("hostState");
inline constexpr auto ara_registry = args::state<ara_bridge_registry::AraBridgeRuntimeRegistry>("araRegistry");
inline constexpr auto daw_engine = args::state<engine_worker::Engine>("dawEngine");
// The editor windows: the registry with the window host, the header bars and
// the saved rectangles it works with.
inline constexpr auto window_registry = args::state<plugin_window::PluginWindowContext>("windowRegistry");
inline constexpr auto window_prefs = args::state<plugin_window::PluginWindowPrefsStore>("store");
// The application's way to the main thread, which the bodies that post there take.
inline constexpr auto main_thread = args::state<daw::audio_api::MainThreadDispatcher>("mainThread");

// The bodies' way to emit an event: the application's.
inline ara_bridge_registry::AppEventEmitter app_emitter(const shell::AppHandle& app) {
    return [app](std::string_view name, std::string_view payload) { return app.emit(name, payload); };
}

} // namespace korvanel::ui::commands
