// The editor windows an engine restart closes, over a running engine on the
// fake back end with fake plug-ins and a fake window host: the open editor
// closes with its event while its plug-in still plays, no editor opens until
// the restart is over, and once the old engine is gone the entries leave the
// registry and their factories go on the main thread after its plug-ins.

#include "instance_command_rig.hpp"

#include "korvanel/plugin_commands/engine_restart_windows.hpp"
#include "korvanel/plugin_window/floating_plugin_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;

class EngineRestartWindows : public ::testing::Test {
protected:
    void SetUp() override {
        rig.fakes->offer("Tone", {.process = writes(0.25f), .has_editor = true});
        rig.add("keys", "Tone", kInstrumentSlot, "synth");
        rig.add("keys", "Tone", kInsertSlot, "fx");
        rig.give_logging_factory("synth", "keys");
        rig.give_logging_factory("fx", "keys");
        ASSERT_GT(rig.pump()[0], 0.0f);
    }

    InstanceCommandRig rig;
    audio_engine::PrepareWindowRetirement prepare =
        engine_restart_window_retirement(rig.window_context, rig.retirement_queue);
};

TEST_F(EngineRestartWindows, TheOpenEditorClosesBeforeItsPlugInGoesAndTheFactoriesGoAfterIt) {
    rig.open_editor("synth");
    auto batch = prepare();
    ASSERT_TRUE(batch) << batch.error().display();
    ASSERT_NE(*batch, nullptr);
    EXPECT_EQ(rig.windows_closed(), 1u);
    EXPECT_FALSE(rig.window_host->window_exists(plugin_window::floating_window_label(source_of("synth"))));
    EXPECT_GT(rig.pump()[0], 0.0f) << "the plug-ins still play";
    EXPECT_EQ(plugin_window_open(rig.engine_state.lifecycle_lock(), rig.window_context, PluginWindowTarget{"fx"}),
              std::unexpected(std::string("audio io error: plugin runtime is retiring")));
    EXPECT_EQ(rig.factories_released(), 0u);

    rig.stop_engine();
    (*batch)->commit_on_main_thread();
    EXPECT_TRUE(rig.window_registry.ids().empty());
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.factories_released(), 2u);
    EXPECT_EQ(rig.factories_released_off_main_thread(), 0u);
}

TEST_F(EngineRestartWindows, NoEntryNoBatchAndABusyRetirementRefuses) {
    auto first = prepare();
    ASSERT_TRUE(first && *first);
    const auto busy = prepare();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(), "audio io error: plugin view retirement already in progress: " +
                                          std::min(source_of("fx"), source_of("synth")).display());
    first->reset(); // dropped uncommitted: the entries are usable again
    rig.open_editor("fx");

    auto batch = prepare();
    ASSERT_TRUE(batch && *batch);
    rig.stop_engine();
    (*batch)->commit_on_main_thread();
    const auto none = prepare();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr);
}

} // namespace
} // namespace korvanel::ui::plugin_commands
