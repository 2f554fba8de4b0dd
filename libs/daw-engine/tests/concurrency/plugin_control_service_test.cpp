// The block cycle serves the plug-in control worker: a state transaction on a
// live effect slot completes while the simulated audio thread renders.

#include <gtest/gtest.h>

#include "daw/engine/effect_chain_target.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/plugin_host/plugin_control_worker.hpp"
#include "../engine_rig.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;
using plugin_host::PluginControlTarget;

TEST(PluginControlService, StateTransactionsRunAgainstLiveSlots) {
    auto worker = plugin_host::spawn_plugin_control_worker();
    ASSERT_TRUE(worker.has_value());
    EngineRig rig;
    rig.engine().attach_plugin_control(std::move(worker->port));
    rig.send(MC::AppendPluginSlot{0, true, AudioSourceId{kMasterBusId}, plugin_api::testing::FakePlugin::make()});
    rig.send(MC::AdvanceMidiEpoch{4});
    rig.start();
    rig.settle();
    (void)rig.take_allocating_blocks(); // the slot's counter cell was made on the audio thread

    const PluginControlTarget master_effect{AudioSourceId{kMasterBusId}, PluginControlTarget::SlotKind::Effect, 0};
    auto set = worker->handle.set_state(master_effect, 4, {1, 2, 3});
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->wait_timeout(std::chrono::seconds(5)).has_value());
    auto get = worker->handle.get_state(master_effect, 4);
    ASSERT_TRUE(get.has_value());
    const auto state = get->wait_timeout(std::chrono::seconds(5));
    ASSERT_TRUE(state.has_value()) << state.error().display();
    EXPECT_EQ(*state, (plugin_api::StateBytes{1, 2, 3}));

    // A stale revision or a missing slot is refused by the audio side.
    auto stale = worker->handle.get_state(master_effect, 3);
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(stale->wait_timeout(std::chrono::seconds(5)).error().display(),
              "audio io error: plugin target project revision changed during state transaction");
    auto missing = worker->handle.get_state({AudioSourceId{kMasterBusId}, PluginControlTarget::SlotKind::Effect, 5}, 4);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->wait_timeout(std::chrono::seconds(5)).error().display(),
              "audio io error: plugin control target not found");

    worker->handle.stop(); // before the stream stops
    rig.stop();
    EXPECT_EQ(rig.mixer().master_chain().slot_count(), 1u);
    EXPECT_NE(rig.mixer().master_chain().slot_instance_mut(0), nullptr); // back in its slot
    EXPECT_EQ(rig.take_allocating_blocks(), 0u);
}

} // namespace
} // namespace daw::engine
