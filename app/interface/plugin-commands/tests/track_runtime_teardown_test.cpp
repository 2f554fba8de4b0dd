// The track teardown of the mixer commands over a running engine on the fake
// back end, with its plug-ins made by instance creation: what goes from the
// engine and the control side, the editor windows and where their factories
// are released, the refusals that change nothing, and a retirement queue that
// is idle again after every case, an engine restart before the drain included.

#include "instance_command_rig.hpp"
#include "runtime_snapshot.hpp"

#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using audio_commands::RemoveTrackInputRuntimeArgs;
using audio_commands::TrackInputRuntimeKind;
using daw::engine::MeterKey;

constexpr auto kAudioTrack = TrackInputRuntimeKind::Audio;
constexpr auto kInstrumentTrack = TrackInputRuntimeKind::Instrument;

class TrackRuntimeTeardown : public ::testing::Test {
protected:
    void SetUp() override {
        rig.fakes->offer("Tone", {.process = writes(0.25f), .has_editor = true});
        rig.fakes->offer("Delayed", {.latency_samples = 16, .params = {{.id = 3, .name = "Mix", .unit = "%"}}});
        rig.fakes->offer("Arp", {.latency_samples = 3});
        // The project's audio track "drums" has its signal path, as a project load declares it.
        ASSERT_TRUE(plugin_runtime_reset_for_project_load(rig.reset_services(), {{"drums"}, {"drums", "keys"}}));
        ASSERT_TRUE(rig.settle());
        rig.engine_state.register_track_input_source("drums", daw::engine::track_input_source_id("drums"));
    }
    void give_keys_an_instrument() {
        rig.add("keys", "Tone", kInstrumentSlot, "synth");
        rig.add("keys", "Arp", kMidiProcessorSlot, "arp");
        rig.add("keys", "Delayed", kInsertSlot, "keys-fx");
        rig.give_logging_factory("synth", "keys");
        rig.give_logging_factory("keys-fx", "keys");
    }
    void give_drums_an_effect() {
        rig.add("drums", "Delayed", kInsertSlot, "drums-fx");
        rig.give_logging_factory("drums-fx", "drums");
    }
    std::expected<void, std::string> destroy(const std::string& track, TrackInputRuntimeKind kind) {
        return audio_commands::destroy_track_runtime_owner(rig.teardown_services(), RemoveTrackInputRuntimeArgs{track, kind});
    }
    [[nodiscard]] bool gone(const std::string& id) const {
        if (rig.instance_map.entries()->contains(source_of(id)) || rig.params.find(source_of(id)) != nullptr) return false;
        for (const auto& [instance_id, entry] : rig.panic_monitor.entries()) {
            if (instance_id == id) return false;
        }
        return rig.window_registry.get(source_of(id)) == nullptr && rig.latencies.effective_latency_of(source_of(id)) == 0;
    }
    [[nodiscard]] bool has_meter(const std::string& track) {
        for (const auto& meter : rig.meters.snapshot_all()) {
            if (meter.key == track) return true;
        }
        return false;
    }

    InstanceCommandRig rig;
};

TEST_F(TrackRuntimeTeardown, AnInstrumentTrackWithoutInstrumentStillForgetsItsMeterAndInput) {
    (void)rig.meters.get_or_create(MeterKey::track("keys"));
    rig.engine_state.last_input_per_track()->value["keys"] = {};
    ASSERT_TRUE(destroy("keys", kInstrumentTrack));
    EXPECT_TRUE(rig.retirement_queue->idle());
    EXPECT_FALSE(has_meter("keys"));
    EXPECT_FALSE(rig.engine_state.last_input_per_track()->value.contains("keys"));
}

TEST_F(TrackRuntimeTeardown, AnAudioTrackWithoutEffectsLosesItsSignalPathAndInputSource) {
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    ASSERT_TRUE(destroy("drums", kAudioTrack));
    EXPECT_FALSE(rig.engine_state.track_effect_owner_for_track("drums"));
    EXPECT_TRUE(rig.engine_state.audio_source_ids_for_track("drums").empty());
    {
        auto held = rig.loop.stall(); // the queue's pump waits, so its one item can be counted
        rig.pump(1);
        rig.hand_back_retired();
        EXPECT_EQ(rig.retirement_queue->pending(), 1u) << "the retired signal path";
    }
    ASSERT_TRUE(rig.settle());
    RuntimeSnapshot after = RuntimeSnapshot::of(rig);
    after.meters = before.meters; // the track's meter went, nothing else
    EXPECT_EQ(after, before);
}

TEST_F(TrackRuntimeTeardown, AnAudioTracksEffectsAndOpenEditorGoAndItsFactoryAfterTheSignalPath) {
    give_drums_an_effect();
    rig.open_editor("drums-fx");
    const auto probe = rig.fakes->probes().back();
    ASSERT_TRUE(destroy("drums", kAudioTrack));
    EXPECT_EQ(rig.windows_closed(), 1u);
    EXPECT_TRUE(gone("drums-fx"));
    EXPECT_FALSE(rig.instance_map.effect_chains()->contains(daw::engine::track_input_source_id("drums")));
    EXPECT_TRUE(rig.worker.last_table().empty());
    rig.loop.drain();
    EXPECT_EQ(rig.factories_released(), 0u) << "waits for the retired signal path";
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(probe->destroy_calls.load(), 1u);
    EXPECT_EQ(rig.factories_released(), 1u);
    EXPECT_EQ(rig.factories_released_off_main_thread(), 0u);
}

TEST_F(TrackRuntimeTeardown, AnInstrumentTrackLosesItsInstrumentChainsAndRegistrationsAndTheQueueIdlesAgain) {
    give_keys_an_instrument();
    rig.open_editor("synth");
    ASSERT_GT(rig.pump()[0], 0.0f);
    ASSERT_TRUE(destroy("keys", kInstrumentTrack));
    EXPECT_EQ(rig.windows_closed(), 1u);
    for (const char* id : {"synth", "arp", "keys-fx"}) EXPECT_TRUE(gone(id)) << id;
    EXPECT_TRUE(rig.instance_map.entries()->empty());
    EXPECT_FLOAT_EQ(rig.pump()[0], 0.0f);
    ASSERT_TRUE(rig.settle()) << "nothing is announced that will not come";
    for (const auto& probe : rig.fakes->probes()) EXPECT_EQ(probe->destroy_calls.load(), 1u);
    EXPECT_EQ(rig.factories_released(), 2u);
    EXPECT_EQ(rig.factories_released_off_main_thread(), 0u);
    // A later deferred release is not held up by this teardown.
    bool ran = false;
    rig.retirement_queue->release_after_drain([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(TrackRuntimeTeardown, WithoutAnEngineBothKindsSucceedAndTheFactoriesStillGoOnTheMainThread) {
    give_keys_an_instrument();
    give_drums_an_effect();
    rig.stop_engine();
    for (const auto& [track, kind] : {std::pair{"keys", kInstrumentTrack}, std::pair{"drums", kAudioTrack}}) {
        SCOPED_TRACE(track);
        ASSERT_TRUE(destroy(track, kind));
        EXPECT_TRUE(rig.retirement_queue->idle());
    }
    rig.loop.drain();
    EXPECT_TRUE(rig.instance_map.entries()->empty());
    EXPECT_EQ(rig.factories_released(), 3u);
    EXPECT_EQ(rig.factories_released_off_main_thread(), 0u);
}

TEST_F(TrackRuntimeTeardown, ARetirementInProgressOrARefusedCommandChangesNothing) {
    give_keys_an_instrument();
    give_drums_an_effect();
    (void)rig.meters.get_or_create(MeterKey::track("keys"));
    rig.engine_state.last_input_per_track()->value["drums"] = {};
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    {
        auto held = plugin_window::prepare_source_retirement(rig.window_registry, rig.windows,
                                                             std::vector{source_of("keys-fx")});
        ASSERT_TRUE(held);
        EXPECT_EQ(destroy("keys", kInstrumentTrack),
                  std::unexpected("audio io error: plugin view retirement already in progress: " +
                                  source_of("keys-fx").display()));
    }
    int queued = 0;
    while (queued < 100 && rig.engine_state.send(daw::engine::MasterCommand::TransportPause{})) ++queued;
    ASSERT_LT(queued, 100);
    for (const auto& [track, kind] : {std::pair{"keys", kInstrumentTrack}, std::pair{"drums", kAudioTrack}}) {
        SCOPED_TRACE(track);
        EXPECT_EQ(destroy(track, kind), std::unexpected(std::string("audio command queue is full")));
        EXPECT_TRUE(rig.retirement_queue->idle()) << "the expected signal path was withdrawn";
    }
    EXPECT_EQ(RuntimeSnapshot::of(rig), before);
    EXPECT_TRUE(rig.engine_state.last_input_per_track()->value.contains("drums"));
    EXPECT_TRUE(rig.engine_state.track_effect_owner_for_track("drums"));
    for (const char* id : {"synth", "keys-fx", "drums-fx"}) {
        EXPECT_FALSE(rig.window_registry.get(source_of(id))->lifecycle.lock()->retiring) << id;
    }
    EXPECT_EQ(rig.factories_released(), 0u);
}

// The engine restarts after a teardown or a project-load reset has queued its
// command and before any block applied it: what the main thread waited for
// will never come back from the audio thread, yet the queue idles again and
// the editor's factory, released after the drain, goes on the main thread.
TEST_F(TrackRuntimeTeardown, AnEngineRestartBeforeTheCommandIsAppliedLeavesTheQueueIdle) {
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>()> run;
    };
    const Case cases[] = {
        {"teardown", [this] { return destroy("drums", kAudioTrack); }},
        {"project-load reset",
         [this] { return plugin_runtime_reset_for_project_load(rig.reset_services(), {{"drums"}, {"drums", "keys"}}); }},
    };
    // Each engine adopted as the application's engine starts adopt theirs: what it holds when dropped goes to the queue.
    const auto adopt = [this] {
        rig.engine_state.with_engine([this](daw::engine::AudioEngine* engine) { rig.engine_state.adopt(*engine); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adopt();
        const std::size_t released = rig.factories_released();
        give_drums_an_effect();
        rig.open_editor("drums-fx");
        ASSERT_TRUE(c.run());
        EXPECT_FALSE(rig.retirement_queue->idle()) << "waits for what the command retires";
        rig.stop_engine();
        rig.start_engine();
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(rig.factories_released(), released + 1);
        EXPECT_EQ(rig.factories_released_off_main_thread(), 0u);
        // Ready for the next case: the track declared again.
        ASSERT_TRUE(plugin_runtime_reset_for_project_load(rig.reset_services(), {{"drums"}, {"drums", "keys"}}));
        ASSERT_TRUE(rig.settle());
        rig.engine_state.register_track_input_source("drums", daw::engine::track_input_source_id("drums"));
    }
}

} // namespace
} // namespace korvanel::ui::plugin_commands
