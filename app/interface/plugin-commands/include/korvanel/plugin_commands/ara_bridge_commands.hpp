#pragma once
// The ARA bridge entry points of the plug-in commands: "ara_bridge_configure_project",
// which tells the runtime registry which bridges the open project wants;
// the status of a binding after its bridge was instantiated; and the one way
// a status reaches both the registry and the user interface ("ara:bridge-status").
// The engine's command sender and the event emitter come in as callables (the
// adapter binds `Engine::send` and `AppHandle::emit`); failures of either are
// ignored. Configuring holds the plug-in runtime operation locks (engine
// lifecycle for reading, then the instance map) from before the compile until
// the last event is out, so it never interleaves with instance creation,
// removal or a project-load reset; it must not run on the main thread.

#include "korvanel/ara_bridge/ara_bridge_desired_plan.hpp"
#include "korvanel/ara_bridge/ara_bridge_host.hpp"
#include "korvanel/ara_bridge/ara_bridge_status.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_teardown.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/engine_worker/engine_command.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/project/project.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/core/json_read.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::ui::plugin_commands {

namespace json = daw::core::json;
using ara_bridge::AraBridgeRuntimeStatus;

using ara_bridge_registry::kAraBridgeStatusEvent;
using ara_bridge_registry::AppEventEmitter;
using ara_bridge_registry::publish_ara_bridge_status;

// `Engine::send`'s shape.
using EngineCommandSender = std::function<std::expected<void, std::string>(engine_worker::Command command)>;

// {"project"}: the whole project as the user interface holds it; a missing or
// malformed project fails with the reader's text.
struct AraBridgeConfigureProjectInput {
    project::Project project;
};
[[nodiscard]] json::ReadResult<AraBridgeConfigureProjectInput>
read_json(json::Tag<AraBridgeConfigureProjectInput>, const json::Value& value, const json::ReadContext& context);

// What the configure command is handed ("araRegistry", "instanceMap", the
// engine state and handle, the application handle's emitter).
struct AraBridgeConfigureServices {
    audio_engine::AudioEngineState& engine_state;
    plugin_runtime::PluginInstanceMap& instance_map;
    const daw::audio_api::MainThreadDispatcher& main_thread;
    ara_bridge_registry::AraBridgeRuntimeRegistry& registry;
    EngineCommandSender send;
    AppEventEmitter emit;
};

// Compiles the project's bindings, configures the registry with them, asks the
// engine to forget the musical context of every bridge torn down, emits every
// status, and answers the statuses in project order. No error of its own.
[[nodiscard]] std::vector<AraBridgeRuntimeStatus> ara_bridge_configure_project(AraBridgeConfigureProjectInput input,
                                                                               const AraBridgeConfigureServices& services);

// The binding's status after its bridge was instantiated from `plan`: the
// bridging failure, a missing control before an archive that was not
// restored, else the plan's own status or active.
[[nodiscard]] AraBridgeRuntimeStatus ara_status_after_instantiation(const ara_bridge::AraBridgeDesiredPlan& plan,
                                                                    const ara_bridge::AraBridgeInstantiation& instantiation);

} // namespace korvanel::ui::plugin_commands
