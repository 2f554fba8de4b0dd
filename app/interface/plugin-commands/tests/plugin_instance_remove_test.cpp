// Instance removal over a running engine on the fake back end and fake
// plug-ins: what the engine plays afterwards, the records that go, the
// refusals that change nothing, the warnings of the part that cannot fail,
// the ARA bridges, and where the editor factories are released.

#include "instance_command_rig.hpp"
#include "runtime_snapshot.hpp"

#include "korvanel/ara_bridge_plan/ara_bridge_plan.hpp"
#include "korvanel/ara_bridge_plan/testing/bridged_project.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "daw/core/json_write.hpp"
#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;

// Each test starts with the instrument "synth" on the track "keys", which writes a constant 0.25.
// Every expected level is that tone carried through the chain by hand and multiplied by strip. The
// effects add 1, double and multiply by ten, so a missing or misplaced effect changes the level.
// SetUp must run first, because it measures strip.
class PluginInstanceRemove : public ::testing::Test {
protected:
    void SetUp() override {
        rig.fakes->offer("Tone", {.process = writes(0.25f), .has_editor = true});
        // The latencies here and on the next plug-in differ (8 and 4), so a total in the delay
        // table shows which of the two is still counted.
        rig.fakes->offer("AddOne", {.latency_samples = 8, .params = {{.id = 1, .name = "Amount", .unit = ""}},
                                    .process = adds(1.0f)});
        rig.fakes->offer("Double", {.latency_samples = 4, .process = daw::plugin_api::testing::FakePlugin::gain(2.0f)});
        rig.fakes->offer("Times10", {.process = daw::plugin_api::testing::FakePlugin::gain(10.0f)});
        rig.fakes->offer("Arp", {.latency_samples = 3});
        rig.add("keys", "Tone", kInstrumentSlot, "synth");
        // The strip factor is measured on the bare instrument instead of being written down. A
        // silent engine would make it zero, and then every expected level would be zero too and
        // match silence, hence the assertion below.
        strip = rig.pump()[0] / tone;
        ASSERT_GT(strip, 0.0f);
    }

    std::expected<void, std::string> remove(const std::string& id) {
        return plugin_instance_remove(rig.remove_services(), id);
    }
    // One leftover record in any of the five places is enough for true. A false result therefore
    // clears them all, while a true result proves only that one remains. A latency of zero reads
    // the same as no record, so that step says nothing about plug-ins without latency.
    [[nodiscard]] bool registered(const std::string& id) const {
        if (rig.instance_map.entries()->contains(source_of(id)) || rig.params.find(source_of(id)) != nullptr) return true;
        if (rig.latencies.effective_latency_of(source_of(id)) != 0) return true;
        for (const auto& [instance_id, entry] : rig.panic_monitor.entries()) {
            if (instance_id == id) return true;
        }
        return rig.window_registry.get(source_of(id)) != nullptr;
    }
    // Only for an id that still has a window entry with a live lifecycle, since both are
    // dereferenced unchecked.
    [[nodiscard]] bool retiring(const std::string& id) const {
        return rig.window_registry.get(source_of(id))->lifecycle.lock()->retiring;
    }

    InstanceCommandRig rig;
    float tone = 0.25f; // the instrument's level, ahead of its chain
    float strip = 0.0f; // the track strip's factor, after the chain
};

TEST_F(PluginInstanceRemove, AnInsertLeavesItsOwnersChainAtItsSlotAndTheOthersPlayOn) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    rig.add("keys", "Double", kInsertSlot, "double");
    rig.add("keys", "Times10", kInsertSlot, "times");
    const auto probe = rig.fakes->probes().back(); // of "times"
    // Probes are listed in creation order: 0 is "synth", 1 is "add", 2 is "double".
    const auto doubled = rig.fakes->probes()[2];
    ASSERT_FLOAT_EQ(rig.pump()[0], (tone + 1.0f) * 2.0f * 10.0f * strip);

    ASSERT_TRUE(remove("double"));
    // Before the removal the level is 1.25 * 2 * 10 = 25 times strip, and afterwards 12.5. Losing
    // "add" instead would give 5, and losing "times" 2.5.
    EXPECT_FLOAT_EQ(rig.pump()[0], (tone + 1.0f) * 10.0f * strip) << "slot 1 of the instrument's chain went, nothing else";
    EXPECT_EQ(rig.effect_chain(source_of("synth")), (std::vector{source_of("add"), source_of("times")}));
    EXPECT_FALSE(registered("double"));
    EXPECT_TRUE(registered("add"));
    // Destroy counts are read only after settle(), so nothing here requires the plug-in to be
    // destroyed by the time remove() returns.
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(doubled->destroy_calls.load(), 1u);
    EXPECT_EQ(probe->destroy_calls.load(), 0u);
    // AddOne's 8 and Double's 4 made 12, and Times10 declares no latency, so 8 remains under the
    // instrument that owns the chain.
    EXPECT_EQ(rig.worker.last_table().at(source_of("synth")), 8u) << "the delay table lost the removed 4";
}

// Emptying a chain keeps its owner's key with an empty list. Only removing the owner erases the
// key, as the next test shows, so readers must accept both forms.
TEST_F(PluginInstanceRemove, TheLastEffectOrMidiProcessorOfAChainLeavesAnEmptyChainRecord) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    rig.add("keys", "Arp", kMidiProcessorSlot, "arp");
    ASSERT_TRUE(remove("add"));
    ASSERT_TRUE(remove("arp"));
    EXPECT_FLOAT_EQ(rig.pump()[0], tone * strip);
    const auto effects = rig.instance_map.effect_chains();
    const auto midi = rig.instance_map.midi_processor_chains();
    ASSERT_TRUE(effects->contains(source_of("synth")));
    ASSERT_TRUE(midi->contains(source_of("synth")));
    EXPECT_TRUE(effects->at(source_of("synth")).empty());
    EXPECT_TRUE(midi->at(source_of("synth")).empty());
    EXPECT_TRUE(rig.instance_map.entries()->contains(source_of("synth")));
}

TEST_F(PluginInstanceRemove, AnInstrumentTakesItsProcessorsAndEffectsWithItAndItsTracksInputState) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    rig.add("keys", "Double", kInsertSlot, "double");
    rig.add("keys", "Arp", kMidiProcessorSlot, "arp");
    // Puts an entry in place for the track, because the later check that it is gone would
    // otherwise pass without any clearing.
    rig.engine_state.last_input_per_track()->value["keys"] = {};

    ASSERT_TRUE(remove("synth"));
    EXPECT_FLOAT_EQ(rig.pump()[0], 0.0f);
    // Only "synth" was named in the call. The other three must go because they hang on its two
    // chains.
    for (const char* id : {"synth", "add", "double", "arp"}) EXPECT_FALSE(registered(id)) << id;
    EXPECT_TRUE(rig.instance_map.entries()->empty());
    EXPECT_TRUE(rig.instance_map.effect_chains()->empty());
    EXPECT_TRUE(rig.instance_map.midi_processor_chains()->empty());
    EXPECT_FALSE(rig.engine_state.last_input_per_track()->value.contains("keys"));
    EXPECT_TRUE(rig.worker.last_table().empty());
    ASSERT_TRUE(rig.settle());
    // This covers all four plug-ins, each destroyed exactly once. A cascade that reached one of
    // them twice would show here as a count of 2.
    for (const auto& probe : rig.fakes->probes()) EXPECT_EQ(probe->destroy_calls.load(), 1u);
}

TEST_F(PluginInstanceRemove, AnUnknownIdIsRemovedAsAnInstrumentWithoutTrackAndChangesNothingElse) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    // Success does not prove that the id existed. A caller that needs to know must look it up
    // beforehand.
    EXPECT_TRUE(remove("nobody"));
    EXPECT_EQ(RuntimeSnapshot::of(rig), before);
    EXPECT_FLOAT_EQ(rig.pump()[0], (tone + 1.0f) * strip);
}

TEST_F(PluginInstanceRemove, WithoutAnEngineNothingChangesAndAClosedEditorStaysClosed) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    rig.give_logging_factory("synth", "keys");
    rig.open_editor("synth");
    // Taken while the engine still runs, so the comparison after the refusal covers both the stop
    // and the failed removal.
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    rig.stop_engine();

    EXPECT_EQ(remove("synth"), std::unexpected(std::string("audio engine not started")));
    EXPECT_EQ(RuntimeSnapshot::of(rig), before);
    // The window work is only partly undone after the refusal. The editor opened above is gone,
    // closed once, but the retiring flag is down and the factory is still held, which is what lets
    // the last line open it again.
    EXPECT_FALSE(retiring("synth"));
    EXPECT_FALSE(rig.window_host->window_exists(plugin_window::floating_window_label(source_of("synth"))));
    EXPECT_EQ(rig.window_log->count("close"), 1u);
    EXPECT_EQ(rig.factories_released(), 0u);
    rig.open_editor("synth"); // the entry is usable again
}

TEST_F(PluginInstanceRemove, ARefusedEngineCommandReopensTheGatesAndKeepsEverything) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    // Sends harmless commands until the queue refuses one. The limit of 100 ends the loop if it
    // never does, and the assertion then reports that the queue was not filled. No block is pumped
    // before the removal, as that could make room again.
    int queued = 0;
    while (queued < 100 && rig.engine_state.send(daw::engine::MasterCommand::TransportPause{})) ++queued;
    ASSERT_LT(queued, 100);
    EXPECT_EQ(remove("add"), std::unexpected(std::string("audio command queue is full")));
    EXPECT_EQ(RuntimeSnapshot::of(rig), before);
    EXPECT_FALSE(retiring("synth"));
}

TEST_F(PluginInstanceRemove, AWindowRetirementInProgressRefusesTheRemoval) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    // The result stays in a local so that this retirement is still under way when remove() asks
    // for the same source.
    auto held = plugin_window::prepare_source_retirement(rig.window_registry, rig.windows,
                                                         std::vector{source_of("synth")});
    ASSERT_TRUE(held);
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    EXPECT_EQ(remove("synth"), std::unexpected("audio io error: plugin view retirement already in progress: " +
                                               source_of("synth").display()));
    EXPECT_EQ(RuntimeSnapshot::of(rig), before);
    EXPECT_FLOAT_EQ(rig.pump()[0], (tone + 1.0f) * strip);
}

TEST_F(PluginInstanceRemove, AFailedWindowCommitIsOneWarningLineAndTheRemovalStillSucceeds) {
    rig.give_logging_factory("synth", "keys");
    // No window is open, so only the commit posts to the main thread.
    rig.loop.dispatcher()->refuse_posts();
    ::testing::internal::CaptureStderr();
    // The result is stored, not checked at once, so that the capture is ended and the dispatcher
    // restored before any expectation can print or fail.
    const auto removed = remove("synth");
    const std::string err = ::testing::internal::GetCapturedStderr();
    rig.loop.dispatcher()->refuse_posts(std::nullopt);
    EXPECT_TRUE(removed);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The dispatcher's own reason after the last colon is left open.
    EXPECT_EQ(err.rfind("[plugin] post-remove cleanup warning: audio io error: run_on_main_thread (release plugin "
                        "factory): ",
                        0),
              0u)
        << err;
    // A single newline means a single line, so the reason must not bring in a second one.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(registered("synth"));
    EXPECT_EQ(rig.factories_released(), 0u) << "kept, never released on the command's thread";
}

TEST_F(PluginInstanceRemove, EditorFactoriesAreReleasedOnTheMainThreadAfterTheirWindowsClose) {
    rig.add("keys", "AddOne", kInsertSlot, "add");
    rig.give_logging_factory("synth", "keys");
    rig.give_logging_factory("add", "keys");
    rig.open_editor("synth");
    ASSERT_TRUE(remove("synth"));
    ASSERT_TRUE(rig.settle());
    // Both factories go although only the editor of "synth" was ever opened, so release does not
    // depend on a window having existed. That is also why just one window closes below.
    EXPECT_EQ(rig.factories_released(), 2u);
    EXPECT_EQ(rig.factories_released_off_main_thread(), 0u);
    EXPECT_EQ(rig.windows_closed(), 1u);
    EXPECT_TRUE(rig.window_registry.ids().empty());
}

// The bridged project's effect "fx" on the audio track "bridge" (binding "b"),
// live once created.
TEST(PluginInstanceRemoveAra, ALiveBridgeIsForgottenItsContextUnregisteredAndEveryStatusPublished) {
    // Uses its own rig without the fixture's instrument, so the effect belongs to the track
    // itself.
    InstanceCommandRig rig;
    (void)rig.ara_registry.configure(
        ara_bridge_plan::compile_ara_bridge_project(ara_bridge_plan::testing::bridged_project()));
    // With no instrument on the track, it has to be marked as an effect owner before an insert can
    // be created there. Its chain is then keyed by the track's input source, as the last check
    // reads it.
    rig.engine_state.mark_track_effect_owner("bridge");
    const auto ara_class = ara_bridge_plan::testing::kAraClass;
    rig.fakes->offer_path(ara_class.path, {.name = "AraFx"});
    // Every request to the host is answered with a bridged instance that has a fresh fake control,
    // which is what makes the bridge live.
    rig.ara_host.answer_with([]() -> std::expected<ara_bridge::AraBridgeInstantiation, std::string> {
        return FakeAraBridgeHost::bridged(std::make_shared<ara_bridge::testing::FakeAraBridgeControl>());
    });
    ASSERT_TRUE(rig.create({.track_id = "bridge", .plugin_id = ara_class.path + "|" + ara_class.class_id,
                            .slot = "insert", .instance_id = "fx"}));
    // Creation may publish statuses of its own, so only events after this point are counted.
    const std::size_t events_before = rig.events().size();

    ASSERT_TRUE(plugin_instance_remove(rig.remove_services(), "fx"));
    EXPECT_EQ(rig.worker.unregistered(), std::vector{source_of("fx").value});
    std::vector<std::string> published;
    const auto events = rig.events();
    for (std::size_t i = events_before; i < events.size(); ++i) {
        if (events[i].name == "ara:bridge-status") published.push_back(events[i].payload);
    }
    std::vector<std::string> held;
    for (const auto& status : rig.ara_registry.statuses()) held.push_back(daw::core::json::to_compact_json(status));
    // Equal lists mean one event for each status the registry holds after the removal, in the
    // registry's order, with none missing or repeated.
    EXPECT_EQ(published, held);
    EXPECT_FALSE(held.empty()) << "the binding is still wanted, so it keeps a status";
    EXPECT_TRUE(rig.effect_chain(daw::engine::track_input_source_id("bridge")).empty());
}

} // namespace
} // namespace korvanel::ui::plugin_commands
