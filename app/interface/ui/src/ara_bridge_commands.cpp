/*
 * Adapts a single command to plugin_commands::ara_bridge_configure_project: the project argument
 * and the registered plugin, audio and engine states are bundled into one services struct, and
 * that function's result becomes the answer.
 */
#include "korvanel/ui/ara_bridge_commands.hpp"

#include "plugin_state_arguments.hpp"

#include "korvanel/plugin_commands/ara_bridge_commands.hpp"
#include "korvanel/ui/project_argument.hpp"

namespace korvanel::ui::commands {

void ara_bridge_configure_project(CommandContext& call) {
    call.take(args::required<ProjectArgument>("project"), args::app, audio_state, instance_map, ara_registry,
              daw_engine, main_thread)
        .answer([](ProjectArgument project, const shell::AppHandle& app, audio_engine::AudioEngineState& audio,
                   plugin_runtime::PluginInstanceMap& instances, ara_bridge_registry::AraBridgeRuntimeRegistry& registry,
                   engine_worker::Engine& engine, const daw::audio_api::MainThreadDispatcher& main) {
            // Built for each call. The send callback holds the engine by reference, so neither it
            // nor a copy of it may be used after the engine state is gone.
            const plugin_commands::AraBridgeConfigureServices services{
                audio,
                instances,
                main,
                registry,
                [&engine](engine_worker::Command command) { return engine.send(std::move(command)); },
                app_emitter(app)};
            return plugin_commands::ara_bridge_configure_project({std::move(project.project)}, services);
        });
}

} // namespace korvanel::ui::commands
