/*
 * Adapts the commands that take plug-in runtime down: one instance, everything before a project
 * load, or what belongs to one track. Each handler pulls shared registries out of the registered
 * state, wraps the engine in a worker port for the length of the call, and hands the lot to the
 * function that does the teardown. The three groups of services are similar but not alike in
 * content or order, so a change to one cannot simply be copied to the others.
 */
#include "korvanel/ui/plugin_runtime_commands.hpp"

#include "plugin_state_arguments.hpp"

#include "korvanel/audio_commands/mixer_arguments.hpp"
#include "korvanel/audio_commands/track_runtime_teardown.hpp"
#include "korvanel/engine_worker/plugin_engine_worker.hpp"
#include "korvanel/plugin_commands/plugin_instance_remove.hpp"
#include "korvanel/plugin_commands/plugin_runtime_reset.hpp"
#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"

#include <string>

namespace korvanel::ui::commands {
namespace {

using audio_engine::AudioEngineState;
using audio_engine::RealMixerInputSourceFactory;
using ara_bridge_registry::AraBridgeRuntimeRegistry;
using daw::engine::MeterRegistry;
using daw::engine::PanicMonitorRegistry;
using plugin_runtime::PluginInstanceMap;
using plugin_runtime::PluginLatencyRegistry;
using plugin_runtime::PluginParamRegistry;
using plugin_window::PluginWindowContext;

// Kept here and not in the shared header, as the reset and the track teardown below are the ones
// that take this queue.
constexpr auto retirement = args::state<PluginRetirementQueue>("retirement");

} // namespace

// The group built here carries an event emitter but neither the meter registry nor the retirement
// queue, unlike the track teardown below, which is given all three.
void plugin_instance_remove(CommandContext& call) {
    call.take(args::app, audio_state, input_factory, window_registry, param_registry, instance_map, ara_registry,
              panic_registry, latency_registry, daw_engine, instance_id)
        .answer([](const shell::AppHandle& app, AudioEngineState& audio, RealMixerInputSourceFactory& factory,
                   const PluginWindowContext& windows, PluginParamRegistry& params, PluginInstanceMap& instances,
                   AraBridgeRuntimeRegistry& ara, PanicMonitorRegistry& panics, PluginLatencyRegistry& latencies,
                   engine_worker::Engine& engine, const std::string& id) {
            // A local of the lambda, so the port ends when the command's body returns; the engine
            // it is built on is registered state and lives on.
            engine_worker::EngineWorkerPort worker(engine);
            return plugin_commands::plugin_instance_remove({audio, instances, windows.app, *windows.registry, ara,
                                                            worker, factory, params, panics, latencies,
                                                            app_emitter(app)},
                                                           id);
        });
}

// The reset arguments come first in take and so first in the lambda. The application handle is
// unnamed because the body does not use it, but its parameter must stay as long as args::app is in
// the list, or the later ones would no longer line up. No event emitter is passed on.
void plugin_runtime_reset_for_project_load(CommandContext& call) {
    call.take(args::required<plugin_commands::ProjectRuntimeResetArgs>("args"), args::app, audio_state,
              window_registry, param_registry, instance_map, ara_registry, meter_registry, panic_registry,
              latency_registry, input_factory, daw_engine, retirement)
        .answer([](const plugin_commands::ProjectRuntimeResetArgs& reset, const shell::AppHandle&,
                   AudioEngineState& audio, const PluginWindowContext& windows, PluginParamRegistry& params,
                   PluginInstanceMap& instances, AraBridgeRuntimeRegistry& ara, MeterRegistry& meters,
                   PanicMonitorRegistry& panics, PluginLatencyRegistry& latencies,
                   RealMixerInputSourceFactory& factory, engine_worker::Engine& engine,
                   PluginRetirementQueue& queue) {
            engine_worker::EngineWorkerPort worker(engine);
            // Positional: meters come before panics here, while the track teardown below puts
            // panics first.
            return plugin_commands::plugin_runtime_reset_for_project_load(
                {audio, instances, windows.app, *windows.registry, ara, worker, factory, params, meters, panics,
                 latencies, queue},
                reset);
        });
}

// Takes the same type of input factory as the other two commands but under the key "factory" where
// the shared constant uses "inputFactory". The key shows only in the text of a missing state, so
// the difference changes that message and not which object is found.
void destroy_track_runtime_owner(CommandContext& call) {
    call.take(args::app, args::required<audio_commands::RemoveTrackInputRuntimeArgs>("args"), audio_state,
              instance_map, window_registry, param_registry, panic_registry, latency_registry, meter_registry,
              daw_engine, ara_registry, args::state<RealMixerInputSourceFactory>("factory"), retirement)
        .answer([](const shell::AppHandle& app, const audio_commands::RemoveTrackInputRuntimeArgs& track,
                   AudioEngineState& audio, PluginInstanceMap& instances, const PluginWindowContext& windows,
                   PluginParamRegistry& params, PanicMonitorRegistry& panics, PluginLatencyRegistry& latencies,
                   MeterRegistry& meters, engine_worker::Engine& engine, AraBridgeRuntimeRegistry& ara,
                   RealMixerInputSourceFactory& factory, PluginRetirementQueue& queue) {
            engine_worker::EngineWorkerPort worker(engine);
            // The worker port, the bridge registry and the factory follow the registries here,
            // whereas the two commands above place them before. The emitter is built from the
            // application handle, which is why this lambda names it.
            return audio_commands::destroy_track_runtime_owner({audio, instances, windows.app, *windows.registry,
                                                                params, panics, meters, latencies, worker, ara,
                                                                factory, queue, app_emitter(app)},
                                                               track);
        });
}

} // namespace korvanel::ui::commands
