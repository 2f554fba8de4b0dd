/*
 * Binds the plug-in instance commands to the functions in plugin_commands that do the work. Each
 * handler names in call.take the registered state and payload members it needs, and the lambda
 * given to answer receives them in that same order. The lambda then passes the state its target
 * expects, mostly as a brace-built group, with the payload values beside it. No handler keeps data
 * of its own: whatever lasts between calls lives in the registered state, which the handlers
 * share.
 */
#include "korvanel/ui/plugin_instance_commands.hpp"

#include "plugin_state_arguments.hpp"

#include "korvanel/ara_bridge/ara_bridge_host_state.hpp"
#include "korvanel/plugin_commands/plugin_bypass_command.hpp"
#include "korvanel/plugin_commands/plugin_engine_worker.hpp"
#include "korvanel/plugin_commands/plugin_instance_create.hpp"
#include "korvanel/plugin_commands/plugin_instance_reorder.hpp"
#include "korvanel/plugin_commands/plugin_param_commands.hpp"
#include "korvanel/plugin_commands/plugin_state_commands.hpp"

#include "daw/plugin_api/plugin_json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using audio_engine::AudioEngineState;
using daw::audio_api::MainThreadDispatcher;
using plugin_runtime::PluginInstanceMap;
using plugin_runtime::PluginParamRegistry;

} // namespace

// The lambda's parameters must follow the order of take. The compiler cannot catch every slip:
// trackId, pluginId and slot are all strings, and stateBase64, instanceId and
// controllerStateBase64 are all optional strings, so a swap within either group would still build
// and send a value to the wrong place.
void plugin_instance_create(CommandContext& call) {
    call.take(args::app, host_state, args::state<ara_bridge::AraBridgeHostState>("araHostState"), ara_registry,
              audio_state, input_factory, window_registry, param_registry, instance_map, meter_registry,
              panic_registry, latency_registry, cache_state, daw_engine, args::required<std::string>("trackId"),
              args::required<std::string>("pluginId"), args::required<std::string>("slot"),
              args::optional<std::uint8_t>("index"), args::optional<std::string>("stateBase64"),
              args::optional<std::string>("instanceId"), args::optional<std::string>("controllerStateBase64"))
        .answer([](const shell::AppHandle& app, plugin_runtime::PluginHostState& host,
                   const ara_bridge::AraBridgeHostState& ara_host, ara_bridge_registry::AraBridgeRuntimeRegistry& ara,
                   AudioEngineState& audio, audio_engine::RealMixerInputSourceFactory& factory,
                   const plugin_window::PluginWindowContext& windows, PluginParamRegistry& params,
                   PluginInstanceMap& instances, daw::engine::MeterRegistry& meters,
                   daw::engine::PanicMonitorRegistry& panics, plugin_runtime::PluginLatencyRegistry& latencies,
                   plugin_runtime::PluginCacheState& cache, engine_worker::Engine& engine, std::string track_id,
                   std::string plugin_id, std::string slot, std::optional<std::uint8_t> index,
                   std::optional<std::string> state_base64, std::optional<std::string> requested_id,
                   std::optional<std::string> controller_state_base64) {
            // Declared before services, so it is destroyed after it and stays usable for the whole
            // creation call.
            plugin_commands::EngineWorkerPort worker(engine);
            // Filled by position, so the order here must match the members of the struct and not
            // the order of take. The result of app_data_dir goes in unopened: a folder that cannot
            // be resolved does not end the command here but is left for the creation to deal with.
            const plugin_commands::PluginInstanceCreateServices services{
                audio,   instances, windows.app, *windows.registry, host,  ara_host.host(), ara, worker, factory,
                params,  meters,    panics,      latencies,         cache, app.app_data_dir(), app_emitter(app)};
            // A missing optional member arrives as an empty optional, not as 0 or empty text, so
            // the creation can tell an index of 0 from no index at all. The texts are moved
            // because the lambda holds them by value and has no further use for them.
            return plugin_commands::plugin_instance_create(
                services, {std::move(track_id), std::move(plugin_id), std::move(slot), index, std::move(state_base64),
                           std::move(requested_id), std::move(controller_state_base64)});
        });
}

// An absent slotIndex is passed on as an empty optional and stays distinct from slot 0. The
// bypassed flag is required, so the caller states the wanted value and this is not a toggle.
void plugin_instance_set_bypass(CommandContext& call) {
    call.take(audio_state, panic_registry, instance_map, latency_registry, daw_engine, main_thread, instance_id,
              args::optional<std::uint8_t>("slotIndex"), args::required<bool>("bypassed"))
        .answer([](AudioEngineState& audio, daw::engine::PanicMonitorRegistry& panics, PluginInstanceMap& instances,
                   plugin_runtime::PluginLatencyRegistry& latencies, engine_worker::Engine& engine,
                   const MainThreadDispatcher& main, const std::string& id, std::optional<std::uint8_t> slot_index,
                   bool bypassed) {
            plugin_commands::EngineWorkerPort worker(engine);
            // The group in braces has its own order: main comes third here although take lists
            // main_thread after the registries and the engine.
            return plugin_commands::plugin_instance_set_bypass({audio, instances, main, panics, latencies, worker}, id,
                                                               slot_index, bypassed);
        });
}

// The ids travel as one list whose order is kept, so the caller sends the wanted sequence and not
// a single move. An empty list or a repeated id is not filtered here and reaches the reorder
// function as sent. A missing chainKind is likewise passed on as missing, with no default filled
// in.
void plugin_instance_reorder(CommandContext& call) {
    call.take(audio_state, instance_map, main_thread, args::required<std::string>("trackId"),
              args::optional<std::string>("chainKind"), args::required<std::vector<std::string>>("instanceIds"))
        .answer([](AudioEngineState& audio, PluginInstanceMap& instances, const MainThreadDispatcher& main,
                   const std::string& track_id, const std::optional<std::string>& chain_kind,
                   const std::vector<std::string>& instance_ids) {
            return plugin_commands::plugin_instance_reorder({audio, instances, main}, track_id, chain_kind,
                                                            instance_ids);
        });
}

// Uses the same three services as the other state commands below: the audio state, the instance
// map and the way to the main thread.
void plugin_instance_get_state(CommandContext& call) {
    call.take(audio_state, instance_map, main_thread, instance_id)
        .answer([](AudioEngineState& audio, PluginInstanceMap& instances, const MainThreadDispatcher& main,
                   const std::string& id) {
            return plugin_commands::plugin_instance_get_state({audio, instances, main}, id);
        });
}

// Answers from the parameter registry alone, without the audio state, the instance map or the main
// thread. The registry is taken as const, so listing cannot change it through this reference.
void plugin_instance_list_params(CommandContext& call) {
    call.take(param_registry, instance_id).answer([](const PluginParamRegistry& params, const std::string& id) {
        return plugin_commands::plugin_instance_list_params(params, id);
    });
}

void plugin_instance_get_param_values(CommandContext& call) {
    call.take(param_registry, instance_id).answer([](const PluginParamRegistry& params, const std::string& id) {
        return plugin_commands::plugin_instance_get_param_values(params, id);
    });
}

void plugin_instance_get_controller_state(CommandContext& call) {
    call.take(audio_state, instance_map, main_thread, instance_id)
        .answer([](AudioEngineState& audio, PluginInstanceMap& instances, const MainThreadDispatcher& main,
                   const std::string& id) {
            return plugin_commands::plugin_instance_get_controller_state({audio, instances, main}, id);
        });
}

// Besides the instance, the caller must name the plug-in identifier it expects. It is passed on
// beside the id, and no comparison is made at this level.
void plugin_instance_get_state_bundle(CommandContext& call) {
    call.take(audio_state, instance_map, main_thread, instance_id,
              args::required<daw::plugin_api::PluginIdentifier>("expectedIdentifier"))
        .answer([](AudioEngineState& audio, PluginInstanceMap& instances, const MainThreadDispatcher& main,
                   const std::string& id, const daw::plugin_api::PluginIdentifier& expected) {
            return plugin_commands::plugin_instance_get_state_bundle({audio, instances, main}, id, expected);
        });
}

// The chunk is handed on as the text that was sent; nothing here decodes it or checks its form.
void plugin_instance_set_state(CommandContext& call) {
    call.take(audio_state, instance_map, main_thread, instance_id, args::required<std::string>("chunkBase64"))
        .answer([](AudioEngineState& audio, PluginInstanceMap& instances, const MainThreadDispatcher& main,
                   const std::string& id, const std::string& chunk) {
            return plugin_commands::plugin_instance_set_state({audio, instances, main}, id, chunk);
        });
}

} // namespace korvanel::ui::commands
