// The session coordinator: what each transport command does and whether it
// dirties the snapshot, the MIDI output port, and the blocks that go to the
// engine only while one runs.

#include "event_recorder.hpp"
#include "session_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/playback_session_coordinator.hpp"

#include "daw/midi/recorder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvanel::playback {
namespace {

using namespace testing;
namespace tc = transport_command;
using daw::transport::TransportStatus;

// Gives the coordinator one track of each kind. Only "lead" has an initial program, so a play
// command must report exactly that id, while "keys" provides compiled instrument events.
project::Project song() {
    ProjectBuilder builder;
    project::MidiTrack lead = midi_track("lead", {clip(0.0, 16.0, {note(0.5, 1.0)})}, 1);
    lead.midi_output = "Synth";
    lead.initial_program = project::InitialProgram{.enabled = true, .program = 7};
    builder.track(lead).track(instrument_track("keys", {clip(0.0, 16.0, {note(1.0, 0.5)})}, "synth-1"));
    builder.project().model.length_bars = 4;
    return builder.build();
}

// Holds the coordinator with the collaborators its calls need. events and time are declared before
// coordinator because it is constructed from them. The slot begins without an engine, and a test
// that wants one puts it there itself.
struct CoordinatorRig {
    std::shared_ptr<ManualMonotonicClock> time = std::make_shared<ManualMonotonicClock>();
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    PlaybackSessionCoordinator coordinator{events, time};
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;
    FakeEngineSlot slot;

    // Passes the rig's own sink and recorder along, so what a command sends can be read from the
    // sink afterwards.
    TransportDispatchOutcome dispatch(TransportCommand command) {
        return coordinator.dispatch_transport_command(std::move(command), sink, recorder);
    }
    PlaybackSessionState& session() { return coordinator.session; }
    daw::transport::Transport& transport() { return coordinator.session.transport.transport(); }
};

TEST(PlaybackSessionCoordinator, TransportCommandsDirtyTheSnapshotExceptInstall) {
    CoordinatorRig rig;
    const auto set = rig.dispatch(tc::SetProject{song()});
    ASSERT_TRUE(set.set_project_outcome.has_value());
    EXPECT_TRUE(set.set_project_outcome->runtime_rebuilt);
    // Installing a project has already rebuilt the runtime, as the outcome above shows, so it does
    // not ask for another snapshot.
    EXPECT_FALSE(set.snapshot_dirty);

    const auto play = rig.dispatch(tc::PlayFromPosition{2.0});
    EXPECT_TRUE(play.snapshot_dirty);
    // Must hold before the ids are read through the optional.
    ASSERT_TRUE(play.initial_programs.has_value());
    EXPECT_EQ(play.initial_programs->track_ids, std::vector<std::string>{"lead"});
    EXPECT_EQ(rig.session().status, TransportStatus::Playing);
    EXPECT_EQ(rig.transport().position_beats, 2.0);

    EXPECT_TRUE(rig.dispatch(tc::SetBpm{100.0F}).snapshot_dirty);
    // 100 is held exactly by a float, so the widened bpm can be compared without a tolerance.
    EXPECT_EQ(rig.transport().tempo_map.points().front().bpm, 100.0);
    EXPECT_TRUE(rig.dispatch(tc::SetLoopRange{true, 1.0, 3.0}).snapshot_dirty);
    // The order matters for the check after the loop: Play comes last, so the pause and the stop
    // before it must not leave the session halted.
    for (TransportCommand command : std::vector<TransportCommand>{tc::Pause{}, tc::Seek{1.0}, tc::Stop{}, tc::Play{}}) {
        EXPECT_TRUE(rig.dispatch(std::move(command)).snapshot_dirty);
    }
    EXPECT_EQ(rig.session().status, TransportStatus::Playing);
}

TEST(PlaybackSessionCoordinator, AReversedLoopRangeIsStoredWithoutEffect) {
    CoordinatorRig rig;
    (void)rig.dispatch(tc::SetProject{song()});
    // Taken after the install, so that only the change made by the loop command is counted.
    const std::uint64_t revision = rig.session().transport_revision;
    (void)rig.dispatch(tc::SetLoopRange{true, 8.0, 4.0});
    // The bounds are kept as given, neither swapped nor rejected, and the loop stays enabled. Only
    // the compiled timeline leaves the cycle out, because 8 to 4 spans no range.
    EXPECT_TRUE(rig.transport().loop_enabled);
    EXPECT_EQ(rig.transport().loop_start_beats, 8.0);
    EXPECT_EQ(rig.transport().loop_end_beats, 4.0);
    // The stored range still counts as one transport change, even though it loops nothing.
    EXPECT_EQ(rig.session().transport_revision, revision + 1);
    EXPECT_FALSE(rig.session().process_timeline->cycle().has_value());
}

TEST(PlaybackSessionCoordinator, ALoadSeeksIntoTheNewProject) {
    CoordinatorRig rig;
    const auto outcome = rig.dispatch(tc::LoadProjectAndSeek{song(), 6.0});
    ASSERT_TRUE(outcome.set_project_outcome.has_value());
    EXPECT_FALSE(outcome.snapshot_dirty);
    // The seek applies to the new project and sets both positions, so the return position does not
    // keep its earlier value.
    EXPECT_EQ(rig.transport().position_beats, 6.0);
    EXPECT_EQ(rig.transport().return_position_beats, 6.0);
    // Loading and seeking together count as one revision, not one for each step.
    EXPECT_EQ(rig.session().transport_revision, 1U);
}

TEST(PlaybackSessionCoordinator, SettingTheMidiOutputPanicsAndQueuesOnlyANamedPort) {
    CoordinatorRig rig;
    // An empty name still asks for a panic on both sides, through the sink for hardware and
    // through an intent for plugins, but there is no port to open.
    rig.coordinator.set_midi_output(std::string(), rig.sink);
    EXPECT_EQ(midi_sent<MidiCommand::PanicAll>(rig.sink.commands).size(), 1U);
    EXPECT_TRUE(rig.session().runtime.intents.plugin_panic_requested);
    EXPECT_TRUE(rig.session().runtime.midi_commands.empty());

    rig.coordinator.set_midi_output(std::nullopt, rig.sink);
    EXPECT_TRUE(rig.session().runtime.midi_commands.empty());
    rig.coordinator.set_midi_output("Synth", rig.sink);
    // The port request waits in the runtime's command queue instead of going to the sink. The size
    // is asserted first because the next line indexes the queue.
    ASSERT_EQ(rig.session().runtime.midi_commands.size(), 1U);
    EXPECT_EQ(rig.session().runtime.midi_commands[0], (MidiCommand{MidiCommand::EnsurePort{"Synth"}}));
}

TEST(PlaybackSessionCoordinator, EngineBlocksAreDroppedWithoutAnEngine) {
    CoordinatorRig rig;
    (void)rig.dispatch(tc::SetProject{song()});
    const LiveInstrumentEvent audition{daw::core::AudioSourceId{7},
                                       daw::audio_api::TimedMidiEvent::note_on(0, 60, 100)};
    // Each of these three calls has something to deliver, so each locks the slot once to look for
    // an engine and then drops its block when there is none.
    rig.coordinator.dispatch_audition_instrument_event(audition, rig.slot);
    rig.coordinator.apply_plugin_panic(true, rig.slot);
    rig.coordinator.apply_requested_instrument_midi_dispatch(true, rig.slot);
    EXPECT_EQ(rig.slot.locks, 3);

    // Nothing asked for, nothing locked.
    rig.coordinator.dispatch_audition_instrument_event(std::nullopt, rig.slot);
    rig.coordinator.apply_plugin_panic(false, rig.slot);
    rig.coordinator.apply_requested_instrument_midi_dispatch(false, rig.slot);
    // The count is unchanged, so the request is checked before the lock is taken and an idle call
    // never competes for the engine.
    EXPECT_EQ(rig.slot.locks, 3);
}

TEST(PlaybackSessionCoordinator, EngineBlocksReachARunningEngine) {
    CoordinatorRig rig;
    (void)rig.dispatch(tc::SetProject{song()});
    // Placed after the project is installed, so the blocks sent below belong to a session that
    // already has a project revision.
    rig.slot.engine = std::make_unique<RecordingEngine>(256);
    const LiveInstrumentEvent audition{daw::core::AudioSourceId{7},
                                       daw::audio_api::TimedMidiEvent::note_on(0, 60, 100)};
    rig.coordinator.dispatch_audition_instrument_event(audition, rig.slot);
    const auto live = rig.slot.engine->sent<MasterCommand::EnqueueLiveMidiBlock>();
    // Guards the indexing below and also rules out a doubled send.
    ASSERT_EQ(live.size(), 1U);
    EXPECT_EQ(live[0]->id, daw::core::AudioSourceId{7});
    // The block carries the revision of the installed project as its epoch, which ties the live
    // note to that project.
    EXPECT_EQ(live[0]->block->midi_epoch(), rig.session().project_revision);

    rig.coordinator.apply_plugin_panic(true, rig.slot);
    // A plugin panic reaches the engine as one replacement of the instrument MIDI block, not as a
    // live block like the audition above.
    EXPECT_EQ(rig.slot.engine->sent<MasterCommand::ReplaceInstrumentMidiBlock>().size(), 1U);
}

} // namespace
} // namespace korvanel::playback
