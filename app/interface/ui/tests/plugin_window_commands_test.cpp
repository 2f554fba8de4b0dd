// The editor-window commands through the dispatcher over the window code's
// fake host and a loop thread of its own as the main thread: the saved
// rectangles' bounds, answers for instances without a window, and the
// refusal of a window operation while an engine restart holds the runtime.

#include "command_app.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/plugin_window/plugin_window_prefs.hpp"
#include "korvanel/plugin_window/testing/window_rig.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

namespace korvanel::ui {
namespace {

using namespace std::chrono_literals;

// The commands find their state through the builder, while the tests keep hold of the same prefs_
// and audio_ objects to inspect or lock them. app_ is declared last, so the members its lambda
// registers exist before it starts and outlive it when the fixture is torn down.
class PluginWindowCommands : public ::testing::Test {
protected:
    PluginWindowCommands()
        : app_([this](shell::AppBuilder& builder) {
              builder.manage(std::make_shared<plugin_window::PluginWindowContext>(rig_.context))
                  .manage(prefs_)
                  .manage(audio_);
          }) {}

    plugin_window::testing::WindowRig rig_;
    daw::testing::TemporaryFolder folder_{"korvanel-window-commands"};
    // Takes its path from folder_, which must therefore stay declared above it.
    std::shared_ptr<plugin_window::PluginWindowPrefsStore> prefs_ =
        std::make_shared<plugin_window::PluginWindowPrefsStore>(folder_.path() / "plugin_window_prefs.json");
    std::shared_ptr<audio_engine::AudioEngineState> audio_ = std::make_shared<audio_engine::AudioEngineState>();
    testing::CommandApp app_;
};

TEST_F(PluginWindowCommands, RectanglesInsideTheBoundsAreStoredAndOthersRefused) {
    struct Case {
        const char* rectangle;
        const char* answer;
    };
    // The first case sits on a limit in all four fields: x -32000, y 32000, width 1 and height
    // 16383 are still accepted. The next three each step one past a limit, with 32001, 0 and
    // 16384. The width of -5 gets a different answer because it fails earlier, while the argument
    // is read as an unsigned number.
    const Case cases[] = {
        {R"("x":-32000,"y":32000,"width":1,"height":16383)", "null"},
        {R"("x":32001,"y":0,"width":10,"height":10)", R"("out of reasonable bounds: x=32001 y=0 w=10 h=10")"},
        {R"("x":0,"y":0,"width":0,"height":10)", R"("out of reasonable bounds: x=0 y=0 w=0 h=10")"},
        {R"("x":0,"y":0,"width":10,"height":16384)", R"("out of reasonable bounds: x=0 y=0 w=10 h=16384")"},
        {R"("x":0,"y":0,"width":-5,"height":10)",
         R"("invalid args `width` for command `plugin_window_set_preferences`: invalid value: integer `-5`, expected u32")"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rectangle);
        // Each case has an instance id of its own, i0 to i4, so a refused rectangle cannot read
        // back the one stored by the first case.
        const std::string id = R"("instanceId":"i)" + std::to_string(n++) + R"(")";
        EXPECT_EQ(app_.call("plugin_window_set_preferences", "{" + id + "," + c.rectangle + "}").json, c.answer);
        const std::string stored = app_.call("plugin_window_get_preferences", "{" + id + "}").json;
        if (std::string(c.answer) == "null") {
            // Compared as text, so the answer has to list the fields in the order and compact form
            // in which they were sent.
            EXPECT_EQ(stored, "{" + std::string(c.rectangle) + "}");
        } else {
            EXPECT_EQ(stored, "null") << "nothing stored";
        }
    }
    EXPECT_EQ(app_.call("plugin_window_get_preferences", R"({"instanceId":"never saved"})").json, "null");
    EXPECT_TRUE(std::filesystem::exists(prefs_->file()));
}

TEST_F(PluginWindowCommands, InstancesWithoutWindowsAnswerAtOnce) {
    EXPECT_EQ(app_.call("plugin_window_close", R"({"instanceId":"no window"})").json, "null");
    EXPECT_EQ(app_.call("plugin_inline_detach", R"({"instanceId":"no window"})").json, "null");
    EXPECT_EQ(app_.call("plugin_window_open", R"({"instanceId":"nobody"})").json, R"("plugin not registered: nobody")");
    EXPECT_EQ(app_.call("plugin_window_set_header_state",
                        R"({"instanceId":"nobody","state":{"title":"T","learnTitle":"L","clearTitle":"C",)"
                        R"("learnActive":true,"clearEnabled":false}})")
                  .json,
              "null");
    // The same unknown instance is accepted above with a complete state, so this refusal comes
    // from reading the arguments. rejection gives the bare text, where call().json gives it as a
    // quoted JSON string.
    EXPECT_EQ(app_.rejection("plugin_window_set_header_state", R"({"instanceId":"nobody","state":{}})"),
              "invalid args `state` for command `plugin_window_set_header_state`: missing field `title`");
}

TEST_F(PluginWindowCommands, WindowOperationsAreRefusedWhileARestartHoldsTheRuntime) {
    // Held until the test ends, on the thread that makes the calls: a command that waited for this
    // lock would never answer. The refusal also comes before the instance is looked up, or the
    // answer would be that the plug-in is not registered, as for nobody above.
    const std::unique_lock restart(audio_->lifecycle_lock());
    EXPECT_EQ(app_.call("plugin_window_open", R"({"instanceId":"any"})").json,
              R"("project runtime reset/teardown is in progress")");
    EXPECT_EQ(app_.call("plugin_inline_attach", R"({"instanceId":"any","x":0,"y":0,"width":10,"height":10})").json,
              R"("project runtime reset/teardown is in progress")");
}

// The two commands answered on the loop thread take no lock a restart holds
// and never wait: the rectangle comes from memory, the header state is posted.
TEST_F(PluginWindowCommands, TheLoopThreadsCommandsAnswerWhileARestartHoldsTheRuntime) {
    // Stored before the lock is taken, so the timed part below holds just the read and the header
    // state.
    ASSERT_EQ(app_.call("plugin_window_set_preferences", R"({"instanceId":"i","x":1,"y":2,"width":3,"height":4})").json,
              "null");
    const std::unique_lock restart(audio_->lifecycle_lock());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(app_.call("plugin_window_get_preferences", R"({"instanceId":"i"})").json,
              R"({"x":1,"y":2,"width":3,"height":4})");
    EXPECT_EQ(app_.call("plugin_window_set_header_state",
                        R"({"instanceId":"i","state":{"title":"T","learnTitle":"L","clearTitle":"C",)"
                        R"("learnActive":false,"clearEnabled":true}})")
                  .json,
              "null");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
}

} // namespace
} // namespace korvanel::ui
