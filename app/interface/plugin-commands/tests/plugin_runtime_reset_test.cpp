// The project-load reset over a running engine on the fake back end and fake
// plug-ins: what the engine plays and what the control side holds afterwards,
// the order of the main thread's releases, the refusals that change nothing,
// the meters kept, and the argument record.

#include "instance_command_rig.hpp"
#include "runtime_snapshot.hpp"

#include "korvanel/plugin_commands/plugin_param_commands.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using daw::engine::MeterKey;

// Drives the project-load reset against an engine that already plays an instrument and a delaying
// insert on one track, then looks at both sides: the sound of the next block and what the control
// side's registries still hold. The editor factories log their own release, so a test can say when
// and on which thread each went. Releases show only after the loop has run, so the checks
// alternate between pumping audio, draining the loop and settling the retired runtime.
class PluginRuntimeReset : public ::testing::Test {
protected:
    void SetUp() override {
        rig.fakes->offer("Tone", {.process = writes(0.25f), .has_editor = true});
        // The latency and the parameter give the reset something to forget:
        // nothing_left_of_the_old_project() expects latency 0 and an empty parameter list for this
        // insert.
        rig.fakes->offer("Delayed", {.latency_samples = 16, .params = {{.id = 3, .name = "Mix", .unit = "%"}}});
        rig.add("keys", "Tone", kInstrumentSlot, "synth");
        rig.add("keys", "Delayed", kInsertSlot, "fx");
        rig.give_logging_factory("synth", "keys");
        rig.give_logging_factory("fx", "keys");
        // Sound and a filled delay table are required up front; otherwise the later checks for
        // silence and an empty table would pass without the reset doing anything.
        ASSERT_GT(rig.pump()[0], 0.0f);
        ASSERT_FALSE(rig.worker.last_table().empty());
    }

    // The default lists name only "drums", so "keys", which carries both plug-ins, is absent from
    // the new project.
    std::expected<void, std::string> reset(std::vector<std::string> audio_tracks = {"drums"},
                                           std::vector<std::string> tracks = {"drums"}) {
        return plugin_runtime_reset_for_project_load(rig.reset_services(), {std::move(audio_tracks), std::move(tracks)});
    }
    [[nodiscard]] bool nothing_left_of_the_old_project() const {
        return rig.instance_map.entries()->empty() && rig.instance_map.effect_chains()->empty() &&
               rig.instance_map.midi_processor_chains()->empty() && rig.params.entries().empty() &&
               rig.panic_monitor.entries().empty() && rig.window_registry.ids().empty() &&
               rig.latencies.effective_latency_of(source_of("fx")) == 0 &&
               plugin_instance_list_params(rig.params, "fx").empty();
    }

    InstanceCommandRig rig;
};

TEST_F(PluginRuntimeReset, TheOldRuntimeLeavesTheEngineWholeAndItsEditorsGoOnTheMainThreadAfterIt) {
    ASSERT_TRUE(reset());
    EXPECT_TRUE(nothing_left_of_the_old_project());
    EXPECT_TRUE(rig.worker.last_table().empty()) << "the last delay table is empty";
    // Effect ownership follows the new track list: "drums" gains an owner without any plug-in
    // being created on it, and "keys" loses its own.
    EXPECT_EQ(rig.engine_state.track_effect_owner_for_track("drums"), daw::engine::track_input_source_id("drums"));
    EXPECT_FALSE(rig.engine_state.track_effect_owner_for_track("keys"));

    EXPECT_FLOAT_EQ(rig.pump()[0], 0.0f) << "the new runtime plays nothing yet";
    rig.loop.drain();
    EXPECT_EQ(rig.factories_released(), 0u) << "the old runtime has not reached the main thread yet";
    ASSERT_TRUE(rig.settle());
    // Exactly one destroy call per instance rules out both a leaked plug-in and one torn down
    // twice.
    for (const auto& probe : rig.fakes->probes()) EXPECT_EQ(probe->destroy_calls.load(), 1u);
    EXPECT_EQ(rig.factories_released(), 2u);
    EXPECT_EQ(rig.factories_released_off_main_thread(), 0u);

    // The new project's instances start from scratch under the old ids.
    rig.add("keys", "Tone", kInstrumentSlot, "synth");
    EXPECT_GT(rig.pump()[0], 0.0f);
    EXPECT_TRUE(plugin_instance_remove(rig.remove_services(), "fx")) << "an old id is an unknown instrument now";
}

TEST_F(PluginRuntimeReset, WithoutAnEngineItStillForgetsEverythingAndReleasesTheEditorsAtOnce) {
    // With no engine there is no audio thread to hand an old runtime back, so draining the loop is
    // enough here and settle() is not called.
    rig.stop_engine();
    ASSERT_TRUE(reset());
    EXPECT_TRUE(nothing_left_of_the_old_project());
    EXPECT_TRUE(rig.retirement_queue->idle()) << "no arrival raised";
    rig.loop.drain();
    EXPECT_EQ(rig.factories_released(), 2u);
    EXPECT_EQ(rig.factories_released_off_main_thread(), 0u);
    EXPECT_TRUE(rig.worker.last_table().empty());
}

TEST_F(PluginRuntimeReset, ARefusedSwapWithdrawsTheArrivalAndKeepsEveryEntryUsable) {
    rig.open_editor("synth");
    // The bus meters, as every engine start attaches them: the swap's own are the same cells.
    ASSERT_TRUE(rig.engine_state.attach_bus_meters(rig.meters));
    // Runs a block before the snapshot, so that the meters attached just above belong to the state
    // the refusal has to preserve.
    rig.pump(1);
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    // No block is pumped while this loop sends, so the queue only fills up. The bound of 100 ends
    // the loop if sending never fails, and the assertion after it then stops the test.
    int queued = 0;
    while (queued < 100 && rig.engine_state.send(daw::engine::MasterCommand::TransportPause{})) ++queued;
    ASSERT_LT(queued, 100);

    EXPECT_EQ(reset(), std::unexpected(std::string("audio command queue is full")));
    EXPECT_TRUE(rig.retirement_queue->idle()) << "the expected runtime was withdrawn";
    EXPECT_EQ(RuntimeSnapshot::of(rig), before);
    for (const char* id : {"synth", "fx"}) {
        EXPECT_FALSE(rig.window_registry.get(source_of(id))->lifecycle.lock()->retiring) << id;
    }
    EXPECT_EQ(rig.windows_closed(), 1u) << "the open editor was closed and stays closed";
    // This block lets the engine take the queued commands before the next one is listened to.
    rig.pump(1);
    EXPECT_GT(rig.pump()[0], 0.0f) << "the old runtime still plays";
    rig.open_editor("synth");
}

TEST_F(PluginRuntimeReset, OnlyTheListedTracksKeepTheirMetersBesideTheBusMeters) {
    for (const char* track : {"a", "b"}) (void)rig.meters.get_or_create(MeterKey::track(track));
    (void)rig.meters.get_or_create(MeterKey::return_bus(2));
    (void)rig.meters.get_or_create(MeterKey::folder(5));
    ASSERT_TRUE(reset({"a"}, {"a"}));
    std::set<std::string> keys;
    for (const auto& meter : rig.meters.snapshot_all()) keys.insert(meter.key);
    EXPECT_TRUE(keys.contains("a"));
    EXPECT_FALSE(keys.contains("b"));
    EXPECT_TRUE(keys.contains("master"));
    // Only return 2 and folder 5 were created by this test, and the set holds each key once, so a
    // total of 16 means those two fall among the regular bus meters and add no seventeenth.
    EXPECT_EQ(std::ranges::count_if(keys, [](const std::string& key) { return key.starts_with("return"); }), 16);
    EXPECT_EQ(std::ranges::count_if(keys, [](const std::string& key) { return key.starts_with("folder"); }), 16);
}

TEST(PluginRuntimeResetArgs, BothListsAreRequiredAndOtherKeysIgnored) {
    // The parse result is dereferenced unchecked, so each text must be valid JSON; what can be
    // refused here is its shape.
    const auto read = [](std::string_view text) {
        return json::read<ProjectRuntimeResetArgs>(*json::parse(text), {json::ReadMode::argument});
    };
    EXPECT_EQ(read(R"({"audioTrackIds":["a"],"trackIds":["a","b"],"extra":1})"),
              (ProjectRuntimeResetArgs{{"a"}, {"a", "b"}}));
    // In turn: no trackIds, no audioTrackIds, a number inside a list, and a plain string where a
    // list belongs.
    for (const char* text : {R"({"audioTrackIds":["a"]})", R"({"trackIds":[]})", R"({"audioTrackIds":[1],"trackIds":[]})",
                             R"({"audioTrackIds":"a","trackIds":[]})"}) {
        EXPECT_FALSE(read(text)) << text;
    }
    const auto missing = read(R"({"audioTrackIds":["a"]})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("trackIds"), std::string::npos) << missing.error().display();
}

} // namespace
} // namespace korvanel::ui::plugin_commands
