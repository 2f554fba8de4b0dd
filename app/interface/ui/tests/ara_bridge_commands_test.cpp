// "ara_bridge_configure_project" through the dispatcher: it answers the
// statuses of the project's bindings from a task of the pool, so while an
// engine restart holds the plug-in runtime's lock the synchronous commands
// behind it go on.

#include "command_app.hpp"

#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/shell/event_recorder.hpp"
#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"

#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>

namespace korvanel::ui {
namespace {

using namespace std::chrono_literals;

// Registers the engine state and the plug-in services the command works with, then calls it with a
// default project. One test pins the answer and the refusal of a malformed project. The other
// holds the engine's lifecycle lock itself, as a restart would, and shows that the configure call
// waits while a synchronous command still answers.
class AraBridgeConfigure : public ::testing::Test {
protected:
    AraBridgeConfigure()
        : app_([this](shell::AppBuilder& builder) {
              builder.manage(audio_)
                  .manage(std::make_shared<plugin_runtime::PluginInstanceMap>())
                  .manage(std::make_shared<ara_bridge_registry::AraBridgeRuntimeRegistry>())
                  .manage(std::make_shared<engine_worker::Engine>())
                  .manage(std::make_shared<plugin_runtime::PluginParamRegistry>());
              // This dispatcher is built from the app handle, so it is registered in the setup
              // step, which is given one.
              builder.setup([](const shell::AppHandle& app) -> std::expected<void, std::string> {
                  app.manage<daw::audio_api::MainThreadDispatcher>(
                      std::make_shared<UiMainThreadRetirementDispatcher>(app));
                  return {};
              });
          }) {}

    std::string payload() const {
        return R"({"project":)" + daw::core::json::to_compact_json(project::Project::new_default()) + "}";
    }

    // Declared before app_ because the callback handed to app_ reads it. The tests keep it to take
    // the lock that the command waits for.
    std::shared_ptr<audio_engine::AudioEngineState> audio_ = std::make_shared<audio_engine::AudioEngineState>();
    testing::CommandApp app_;
};

TEST_F(AraBridgeConfigure, AProjectWithoutBindingsAnswersNoStatusAndEmitsNone) {
    shell::EventRecorder events(app_.handle().events());
    EXPECT_EQ(app_.call("ara_bridge_configure_project", payload()).json, "[]");
    EXPECT_EQ(events.count("ara:bridge-status"), 0u);
    // 67 is the length of the expected prefix. The reader's own reason behind it is not compared.
    EXPECT_EQ(app_.rejection("ara_bridge_configure_project", R"({"project":[]})").substr(0, 67),
              "invalid args `project` for command `ara_bridge_configure_project`: ");
}

TEST_F(AraBridgeConfigure, WaitingForARestartHoldsNoSynchronousCommand) {
    std::unique_lock restart(audio_->lifecycle_lock());
    // The call returns the finished answer, so it needs its own thread: made on this one, it would
    // wait for a lock that this thread holds.
    auto configured = std::async(std::launch::async, [&] { return app_.call("ara_bridge_configure_project", payload()); });
    // Gives the call time to reach the lock before the synchronous command is timed.
    std::this_thread::sleep_for(100ms);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(app_.call("plugin_instance_list_params", R"({"instanceId":"x"})").json, "[]");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    EXPECT_EQ(configured.wait_for(0ms), std::future_status::timeout) << "it waits for the restart";
    // Keep fatal assertions out of the lines above: an early return would destroy the future
    // first, and its destructor waits for the call while the lock is still held.
    restart.unlock();
    EXPECT_EQ(configured.get().json, "[]");
}

} // namespace
} // namespace korvanel::ui
