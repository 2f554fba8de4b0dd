#pragma once
// "destroy_track_runtime_owner": removes everything the running system holds
// for an audio or instrument track that the user deleted: its plug-in
// instances (the instrument with its MIDI processors and effects, or the
// effects of an audio track's input) with their editor windows, ARA bridges
// and registrations, its signal path or instrument node in the engine, its
// input wiring and its meter. Everything that can refuse (reading the
// instance map, closing the editor windows on the main thread, the engine
// command, retried for up to 100 ms while the command ring is full) runs
// first, and a refusal undoes what was prepared (windows already closed stay
// closed). From then on the teardown always succeeds;
// cleanup problems print one "[mixer] post-remove cleanup warning: {}" line.
//
// The plug-in objects leave the audio thread as retired objects; the view
// factories are released on the main thread after them, once the retirement
// queue has drained. The queue is told to wait for a retired track signal
// path only when one will come (an audio track with an engine running), so
// it always becomes idle again.
//
// Holds the engine lifecycle lock for reading and the plug-in operation lock
// throughout; it waits for the main thread, so it must not run there (that
// stops the process): a task-pool body. Errors are texts.

#include "korvanel/audio_commands/mixer_arguments.hpp"

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_teardown.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/engine_worker/plugin_engine_worker.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"

#include "daw/engine/audio_engine.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/engine/panic_monitor.hpp"

#include <expected>
#include <string>

namespace korvanel::audio_commands {

// What the teardown works with; each shared part is the application's one.
struct TrackRuntimeTeardownServices {
    audio_engine::AudioEngineState& engine_state;
    plugin_runtime::PluginInstanceMap& instance_map;
    // The main thread, the window host and the wait for main-thread replies.
    const plugin_window::PluginWindowApp& windows;
    plugin_window::PluginWindowRegistry& window_registry;
    plugin_runtime::PluginParamRegistry& param_registry;
    daw::engine::PanicMonitorRegistry& panic_monitor;
    daw::engine::MeterRegistry& meters;
    plugin_runtime::PluginLatencyRegistry& latency_registry;
    engine_worker::PluginEngineWorker& engine_worker;
    ara_bridge_registry::AraBridgeRuntimeRegistry& ara_registry;
    audio_engine::RealMixerInputSourceFactory& input_factory;
    daw::engine::PluginRetirementQueue& retirement_queue;
    ara_bridge_registry::AppEventEmitter emit;
    // Between two tries of the send while the command ring is full.
    audio_engine::RetryPause retry_pause = audio_engine::RetryingCommandSender::sleeping_pause();
};

// `args`: "trackId" and "trackKind" ("audio" or "instrument").
[[nodiscard]] std::expected<void, std::string> destroy_track_runtime_owner(const TrackRuntimeTeardownServices& services,
                                                                           const RemoveTrackInputRuntimeArgs& args);

} // namespace korvanel::audio_commands
