#pragma once
// "plugin_runtime_reset_for_project_load": empties the plug-in side of the
// running system before another project is installed. The engine's whole
// project runtime (mixer, sources, plug-in nodes and chains) is swapped in one
// command for a fresh one that knows only the new project's audio tracks;
// every editor window is retired, every ARA bridge and per-instance
// registration forgotten, the instance map emptied, and only the meters of
// the listed tracks (with the master and bus meters) kept. The old plug-ins
// leave the audio thread with the old runtime; the editor window owners are
// released on the main thread only after it, once the retirement queue has
// drained. The swap is retried for up to 100 ms while the command ring is
// full. A refusal (closing the windows, the engine's answer) reopens the
// ARA gates, leaves every window entry in place and withdraws the expected
// arrival; without an engine the reset still runs and answers null.
//
// Holds the engine lifecycle lock for writing and the operation lock
// throughout; it waits for the main thread, so it must not run there (that
// stops the process): a task-pool body. Errors are texts.

#include "korvanel/plugin_commands/plugin_engine_worker.hpp"

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/engine/audio_engine.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/engine/panic_monitor.hpp"

#include <expected>
#include <string>
#include <vector>

namespace korvanel::ui::plugin_commands {

namespace json = daw::core::json;

// The "args" of the command; both keys required.
struct ProjectRuntimeResetArgs {
    // The audio tracks of the project being loaded: each gets a track signal
    // path and owns its insert-effect chain.
    std::vector<std::string> audio_track_ids;
    // The tracks whose meters remain.
    std::vector<std::string> track_ids;
    friend bool operator==(const ProjectRuntimeResetArgs&, const ProjectRuntimeResetArgs&) = default;
};

constexpr auto json_fields(json::Tag<ProjectRuntimeResetArgs>) {
    return json::fields<ProjectRuntimeResetArgs>("struct ProjectRuntimeResetArgs",
                                                 json::required("audioTrackIds", &ProjectRuntimeResetArgs::audio_track_ids),
                                                 json::required("trackIds", &ProjectRuntimeResetArgs::track_ids));
}

// What the reset works with; each shared part is the application's one.
struct PluginRuntimeResetServices {
    audio_engine::AudioEngineState& engine_state;
    plugin_runtime::PluginInstanceMap& instance_map;
    // The main thread, the window host and the wait for main-thread replies.
    const plugin_window::PluginWindowApp& windows;
    plugin_window::PluginWindowRegistry& window_registry;
    ara_bridge_registry::AraBridgeRuntimeRegistry& ara_registry;
    PluginEngineWorker& engine_worker;
    audio_engine::RealMixerInputSourceFactory& input_factory;
    plugin_runtime::PluginParamRegistry& param_registry;
    daw::engine::MeterRegistry& meters;
    daw::engine::PanicMonitorRegistry& panic_monitor;
    plugin_runtime::PluginLatencyRegistry& latency_registry;
    daw::engine::PluginRetirementQueue& retirement_queue;
    // Between two tries of the send while the command ring is full.
    audio_engine::RetryPause retry_pause = audio_engine::RetryingCommandSender::sleeping_pause();
};

[[nodiscard]] std::expected<void, std::string> plugin_runtime_reset_for_project_load(
    const PluginRuntimeResetServices& services, const ProjectRuntimeResetArgs& args);

} // namespace korvanel::ui::plugin_commands
