// The engine worker's chores: the transport snapshot and when it is published,
// following engine starts, restarts and disappearance, and where retired
// objects are released.

#include "event_recorder.hpp"
#include "session_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/engine_chores.hpp"
#include "korvanel/playback/project_install.hpp"

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"
#include "daw/core/json_write.hpp"
#include "daw/midi/recorder.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace korvanel::playback {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using daw::plugin_host::GraveyardItem;

// Holds what the worker would carry from one cycle to the next, so a test can run single chores in
// any order. Tests put an engine into `slot`, swap it or reset it by hand, call `sync` to let the
// session follow, and read the outcome from the session's clock and its queued intents. `emit`
// works on the session alone and needs no engine.
struct ChoresRig {
    // Declared before `session`, which is constructed from it: members are initialised in
    // declaration order.
    std::shared_ptr<ManualMonotonicClock> time = std::make_shared<ManualMonotonicClock>();
    PlaybackSessionState session{time};
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;
    FakeEngineSlot slot;
    // What the last `sync` saw, against which the next one compares the slot. Its sample rate is
    // empty while there is no engine.
    AudioRuntimeGeneration generation;
    SharedTransportSnapshot shared;
    RecordingEventSink events;
    // Starts true so that the first `emit` publishes without any change. Publishing clears it, and
    // an `emit` while it is false does nothing.
    bool dirty = true;
    // The revision of the last snapshot published. It is raised before use, so the first snapshot
    // carries 1.
    std::uint64_t counter = 0;

    void install() {
        project::Project project = ProjectBuilder()
                                       .track(instrument_track("keys", {clip(0.0, 16.0, {note(1.0, 0.5)})}))
                                       .build();
        project.model.length_bars = 4;
        (void)install_project(session, std::move(project), sink, recorder);
        // Takes away what the install queued, so that a test counting intents afterwards sees only
        // those its own steps caused.
        take_pending(session, sink);
    }
    // True when the engine in the slot appeared, was exchanged or went away since the last call,
    // and false when nothing changed.
    bool sync() { return engine_chores::sync_audio_runtime_generation(session, slot, nullptr, generation); }
    void emit() { engine_chores::emit_snapshot_if_dirty(dirty, counter, session, shared, events); }
};

// Writes compact JSON, so one string comparison covers the key order and number format as well as
// the values.
std::string snapshot_json(const engine_event::TransportSnapshot& snapshot) {
    std::string out;
    auto writer = daw::core::json::JsonWriter::compact(out);
    writer.value(snapshot);
    return out;
}

TEST(EngineChores, TheFirstCyclePublishesSnapshotRevisionOne) {
    ChoresRig rig;
    rig.emit();
    const auto published = rig.events.of<engine_event::EngineEvent::TransportSnapshot>();
    ASSERT_EQ(published.size(), 1U);
    EXPECT_EQ(published[0].payload.snapshot_revision, 1U);
    // The shared copy and the event must agree, so a reader of either sees the same revision.
    EXPECT_EQ(rig.shared.copy(), published[0].payload);
    EXPECT_FALSE(rig.dirty);
    rig.emit();
    // Counts events of every kind, so the second `emit` may not send anything at all.
    EXPECT_EQ(rig.events.events.size(), 1U);
}

TEST(EngineChores, TheSnapshotFollowsTheBeatsOnTheWallClockInKeyOrder) {
    ChoresRig rig;
    rig.install();
    // While stopped, a seek moves the insertion marker along with the position, hence 1.5 for both
    // in the JSON.
    rig.session.seek(rig.sink, rig.recorder, 1.5);
    rig.session.set_loop_range(true, 1.0, 3.25);
    rig.emit();
    const auto published = rig.events.of<engine_event::EngineEvent::TransportSnapshot>();
    ASSERT_EQ(published.size(), 1U);
    // 1.5 beats at 120 bpm is 0.75 s, 36000 samples at the wall clock's 48000.
    EXPECT_EQ(snapshot_json(published[0].payload),
              R"({"status":"stopped","positionBeats":1.5,"insertionMarker":1.5,"positionSamples":36000,)"
              R"("projectRevision":1,"transportRevision":2,"snapshotRevision":1,"syncMode":"internal",)"
              R"("bpm":120.0,"loopEnabled":true,"loopStart":1.0,"loopEnd":3.25})");
}

TEST(EngineChores, AStoppedOrPausedSnapshotNamesOnePosition) {
    struct Case {
        const char* name;
        bool stop;
        // The beat the snapshot must name. At 120 bpm and 48000 Hz a beat is 24000 samples, which
        // gives the pause its 51712 / 24000.
        double beats;
    };
    // Playing from beat 1 to sample 51712 (beat 2.154...); a stop returns to the marker.
    for (const Case& c : {Case{"stop", true, 1.0}, Case{"pause", false, 51712.0 / 24000.0}}) {
        SCOPED_TRACE(c.name);
        ChoresRig rig;
        rig.install();
        rig.slot.engine = std::make_unique<RecordingEngine>(256, 48000);
        // Must come before the play: only after it does the session read the engine's clock, which
        // the test then moves by hand.
        ASSERT_TRUE(rig.sync());
        const auto clock = rig.slot.engine->clock;
        rig.session.seek(rig.sink, rig.recorder, 1.0);
        (void)rig.session.play(rig.sink);
        clock->set_position(51712);
        (void)rig.session.advance_playback_tick(rig.sink, rig.recorder);
        if (c.stop) {
            rig.session.stop(rig.sink, rig.recorder);
        } else {
            rig.session.pause(rig.sink, rig.recorder);
        }
        // The audio thread plays one more block before it hears of it.
        clock->set_position(51712 + 256);

        const engine_event::TransportSnapshot snapshot = engine_chores::transport_snapshot(rig.session, 1);
        EXPECT_DOUBLE_EQ(snapshot.position_beats, c.beats);
        // Compares samples with the beats of the same snapshot. By now the clock reads 51968, so
        // samples taken straight from it would miss both the 24000 of the stop and the 51712 of
        // the pause.
        EXPECT_EQ(snapshot.position_samples,
                  rig.session.transport.transport().tempo_map.beats_to_samples(48000, snapshot.position_beats));
    }
}

TEST(EngineChores, AnEngineStartInstallsItsClockAndRebuildsForItsRate) {
    ChoresRig rig;
    rig.install();
    EXPECT_FALSE(rig.sync()); // no engine, none before
    rig.slot.engine = std::make_unique<RecordingEngine>(256, 44100);
    // A position other than zero, so that reading 4410 below can only come from this engine's
    // clock.
    rig.slot.engine->clock->set_position(4410);

    EXPECT_TRUE(rig.sync());
    EXPECT_EQ(rig.generation.sample_rate, 44100U);
    EXPECT_EQ(rig.session.clock.current_sample_position(rig.session.transport.transport()), 4410U);
    // Exactly one new MIDI epoch: scheduled blocks still waiting from before the start become
    // outdated by it.
    EXPECT_EQ(intents_of<audio_intent::AdvanceMidiEpoch>(rig.session), 1U);
    // The same engine again: nothing.
    take_pending(rig.session, rig.sink);
    EXPECT_FALSE(rig.sync());
    EXPECT_TRUE(rig.session.runtime.audio_intents.empty());
}

TEST(EngineChores, ARestartAtTheSameRateGetsAFreshClockAndRuntime) {
    ChoresRig rig;
    rig.install();
    rig.slot.engine = std::make_unique<RecordingEngine>();
    ASSERT_TRUE(rig.sync());
    // Clears the intents of the first start, so the epoch advance counted at the end belongs to
    // the restart.
    take_pending(rig.session, rig.sink);
    // A value the old engine's full ring refused is meant for its nodes only.
    rig.slot.engine->room = 0;
    const std::vector<daw::scheduler::CompiledAutomationTarget> pan{
        daw::scheduler::automation_target::TrackPan{{5000}, "keys"}};
    const std::vector<daw::scheduler::ScheduledEvent<daw::scheduler::CompiledAutomationEvent>> value{{0, 0, {0, 0, 0.5F}}};
    rig.session.runtime.dispatch_backlog.send_automation(*rig.slot.engine, pan, value);
    // Makes sure a value really is waiting. Otherwise the check for an empty backlog at the end
    // would pass without proving anything.
    ASSERT_FALSE(rig.session.runtime.dispatch_backlog.empty());
    // Same default rate as before, so comparing rates would not reveal the exchange. The new
    // engine is created before the old one is destroyed, so their addresses differ.
    rig.slot.engine = std::make_unique<RecordingEngine>();
    rig.slot.engine->clock->set_position(100);

    EXPECT_TRUE(rig.sync());
    EXPECT_EQ(rig.session.clock.current_sample_position(rig.session.transport.transport()), 100U);
    EXPECT_EQ(intents_of<audio_intent::AdvanceMidiEpoch>(rig.session), 1U);
    // The value was dropped, not sent on: the new engine had room but not the nodes it was meant
    // for.
    EXPECT_TRUE(rig.session.runtime.dispatch_backlog.empty());
}

TEST(EngineChores, AVanishedEngineFallsBackToTheWallClockAtItsRateOnce) {
    ChoresRig rig;
    // A rate other than the wall clock's usual 48000, to show below that the fallback takes over
    // the lost engine's rate.
    rig.slot.engine = std::make_unique<RecordingEngine>(512, 96000);
    ASSERT_TRUE(rig.sync());
    rig.slot.engine.reset();

    EXPECT_TRUE(rig.sync());
    // No source means that the session counts time on its wall clock.
    EXPECT_EQ(rig.session.clock.source(), nullptr);
    EXPECT_EQ(rig.session.clock.current_sample_rate(), 96000U);
    // The previous call already recorded that the engine is gone, so the loss is reported once and
    // not in each cycle.
    EXPECT_FALSE(rig.sync());
    EXPECT_FALSE(rig.generation.sample_rate.has_value());
}

TEST(EngineChores, RetiredItemsGoToTheMainThreadOnlyWhenTheyMust) {
    ChoresRig rig;
    rig.slot.engine = std::make_unique<RecordingEngine>();
    // A reference into the engine itself, usable to the end of the test because the slot keeps
    // this engine throughout.
    auto& graveyard = rig.slot.engine->graveyard;
    graveyard.emplace_back(GraveyardItem::Payload{
        std::in_place_index<1>, daw::plugin_api::testing::FakePlugin::make()});
    // Payload alternatives are picked by index, so these numbers must follow any change in the
    // variant's order.
    graveyard.emplace_back(GraveyardItem::Payload{std::in_place_index<8>, daw::transport::ProcessTimeline{}});
    // Runs nothing until `run_all`, which leaves time to see the plug-in still pending after the
    // drain.
    auto dispatcher = std::make_shared<daw::audio_api::testing::ManualMainThreadDispatcher>();
    auto queue = PluginRetirementQueue::create(dispatcher);

    engine_chores::drain_audio_runtime_and_release_taps(rig.slot, queue.get());

    EXPECT_EQ(queue->pending(), 1U); // the plug-in; the timeline was released here
    // Each drain also sends one request to release taps, whatever the graveyard held: one here,
    // two after the second drain.
    EXPECT_EQ(rig.slot.engine->sent<MasterCommand::ReleaseUnreferencedTaps>().size(), 1U);
    EXPECT_TRUE(rig.slot.engine->graveyard.empty());
    dispatcher->run_all();
    EXPECT_EQ(queue->pending(), 0U);

    // Without a queue everything is released on the worker.
    graveyard.emplace_back(GraveyardItem::Payload{
        std::in_place_index<1>, daw::plugin_api::testing::FakePlugin::make()});
    engine_chores::drain_audio_runtime_and_release_taps(rig.slot, nullptr);
    EXPECT_TRUE(rig.slot.engine->graveyard.empty());
    EXPECT_EQ(rig.slot.engine->sent<MasterCommand::ReleaseUnreferencedTaps>().size(), 2U);
}

TEST(EngineChores, NothingIsDrainedWithoutAnEngine) {
    ChoresRig rig;
    engine_chores::drain_audio_runtime_and_release_taps(rig.slot, nullptr);
    // The slot is locked once to find it empty, and not a second time to send anything.
    EXPECT_EQ(rig.slot.locks, 1);
}

} // namespace
} // namespace korvanel::playback
