#pragma once
// Test support for the live plug-in instance commands through the
// dispatcher: the registered state of an instance command rig, added to an
// application the way start-up adds it, with the rig's fake plug-ins or the
// VST3 host on the rig's loop thread; and calls timed where their answer
// arrives.

#include "command_app.hpp"

#include "instance_command_rig.hpp"

#include "korvanel/ara_bridge/ara_bridge_host_state.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/plugin_window/plugin_window_context.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace korvanel::ui::testing {

using Clock = std::chrono::steady_clock;

// The VST3 host with its main-thread executor on the rig's loop thread.
inline std::shared_ptr<daw::plugin_api::PluginHost> loop_vst3_host(plugin_commands::testing::InstanceCommandRig& rig) {
    auto host = std::make_shared<daw::plugin_vst3::Vst3Host>();
    EXPECT_TRUE(host->install_main_thread_executor(
        std::make_shared<plugin_commands::testing::LoopVst3Executor>(rig.loop.dispatcher())));
    return host;
}

// What the instance commands take, from `rig`, with `host` as the plug-in host.
inline void register_instance_rig(shell::AppBuilder& builder, plugin_commands::testing::InstanceCommandRig& rig,
                                  std::shared_ptr<daw::plugin_api::PluginHost> host) {
    builder.manage(std::make_shared<plugin_runtime::PluginHostState>(std::move(host)))
        .manage(std::make_shared<ara_bridge::AraBridgeHostState>(borrowed<ara_bridge::AraBridgeHost>(rig.ara_host)))
        .manage(borrowed(rig.ara_registry))
        .manage(borrowed(rig.engine_state))
        .manage(borrowed(rig.input_factory))
        .manage(std::make_shared<plugin_window::PluginWindowContext>(
            plugin_window::PluginWindowContext{rig.windows, borrowed(rig.window_registry), nullptr, nullptr, nullptr}))
        .manage(borrowed(rig.params))
        .manage(borrowed(rig.instance_map))
        .manage(borrowed(rig.meters))
        .manage(borrowed(rig.panic_monitor))
        .manage(borrowed(rig.latencies))
        .manage(borrowed(rig.cache))
        .manage(std::make_shared<engine_worker::Engine>())
        .manage<daw::audio_api::MainThreadDispatcher>(rig.loop.dispatcher())
        .manage(rig.retirement_queue);
}

// An answer and when it came, of a call made from this thread.
struct TimedAnswer {
    shell::CommandOutcome outcome;
    Clock::time_point at;
};

inline std::future<TimedAnswer> timed_call(const shell::AppHandle& app, std::string name, std::string payload_json) {
    auto answer = std::make_shared<std::promise<TimedAnswer>>();
    auto future = answer->get_future();
    app.invoke(std::move(name), shell::CommandPayload(shell::JsonPayload{std::move(payload_json)}),
               [answer](shell::CommandOutcome outcome) { answer->set_value({std::move(outcome), Clock::now()}); });
    return future;
}

inline double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace korvanel::ui::testing
