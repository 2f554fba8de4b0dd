#pragma once
// "plugin_instance_remove": takes one live plug-in instance off its track or
// bus: an instrument with every MIDI processor and insert effect hanging on
// it, one insert effect, or one MIDI processor. Everything that can refuse
// (the removal plan, closing the editor windows on the main thread, the engine
// command, retried while the ring is briefly full) runs first, and a refusal leaves the instance map, the registries,
// the ARA gates and the window entries as they were (windows already closed
// stay closed). Once the engine took the command, the rest always runs: the
// window owners are released on the main thread, the ARA bridges forgotten,
// the registrations and map records dropped and the delay table sent again;
// a problem only prints "[plugin] post-remove cleanup warning: {}". The
// plug-in objects themselves come back from the audio thread and are
// released by the engine's retirement path, never here.
//
// Holds the engine lifecycle lock for reading and the operation lock
// throughout; it waits for the main thread, so it must not run there (that
// stops the process): a task-pool body. Errors are texts.

#include "korvanel/plugin_commands/plugin_engine_worker.hpp"

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_teardown.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"

#include "daw/engine/panic_monitor.hpp"

#include <expected>
#include <string>

namespace korvanel::ui::plugin_commands {

// What removal works with; each shared part is the application's one.
struct PluginInstanceRemoveServices {
    audio_engine::AudioEngineState& engine_state;
    plugin_runtime::PluginInstanceMap& instance_map;
    // The main thread, the window host and the wait for main-thread replies.
    const plugin_window::PluginWindowApp& windows;
    plugin_window::PluginWindowRegistry& window_registry;
    ara_bridge_registry::AraBridgeRuntimeRegistry& ara_registry;
    PluginEngineWorker& engine_worker;
    audio_engine::RealMixerInputSourceFactory& input_factory;
    plugin_runtime::PluginParamRegistry& param_registry;
    daw::engine::PanicMonitorRegistry& panic_monitor;
    plugin_runtime::PluginLatencyRegistry& latency_registry;
    ara_bridge_registry::AppEventEmitter emit;
    // Between two tries of the send while the command ring is full.
    audio_engine::RetryPause retry_pause = audio_engine::RetryingCommandSender::sleeping_pause();
};

// `instance_id`: the "instanceId" given at creation.
[[nodiscard]] std::expected<void, std::string> plugin_instance_remove(const PluginInstanceRemoveServices& services,
                                                                      const std::string& instance_id);

} // namespace korvanel::ui::plugin_commands
