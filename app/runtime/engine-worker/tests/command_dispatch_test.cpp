// The per-command handling of the drain: auto-input, plug-in transport
// requests, capture stopped by a pause, the MIDI input steps (mapped,
// consumed, learnt, recorded) and the monitor switch.

#include "support/dispatch_rig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvanel::engine_worker {
namespace {

using testing::DispatchRig;
using testing::midi;
namespace tc = transport_command;
namespace api = daw::plugin_api;

// A held note serves as the probe: it survives in the recorder until something clears it, so the
// held count tells whether a command counted as a change.
TEST(CommandDispatch, RepeatingTheAutoInputSelectionKeepsTheRecorderAndAnyChangeClearsIt) {
    DispatchRig rig;
    const auto hold_note = [&] { rig.recorder.note_on("in", 0, 60, 100, {"t"}, 0.0); };
    rig.run(Command::SetAutoInput{"t", true});
    hold_note();
    rig.run(Command::SetAutoInput{"t", true});
    EXPECT_EQ(rig.recorder.held_count(), 1u) << "the same selection clears nothing";
    // The track is the same and only the flag differs, so the comparison has to cover the whole
    // selection and not just its track.
    rig.run(Command::SetAutoInput{"t", false});
    EXPECT_EQ(rig.recorder.held_count(), 0u) << "only the flag changed";
    EXPECT_EQ(rig.auto_input, (AutoInputSelection{"t", false}));
}

// Seconds are doubled into beats, so a locate to 1.5 gives beat 3, and a negative locate is
// clamped to 0. A cycle is a start and a length: 1 s for 2 s runs from beat 2 to 6. A length of
// zero, even -0.0, is accepted, while 0.03 s (0.06 beats) is ignored and 0.03125 s (0.0625 beats)
// passes.
TEST(CommandDispatch, PluginRequestsBecomeTransportCommandsAndNonFiniteNegativeOrTooShortOnesAreIgnored) {
    DispatchRig rig;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An empty expectation means the request is ignored. The 1e308 row has finite input, but
    // doubling it into beats overflows a double to infinity, so checking only the incoming seconds
    // would not be enough.
    struct Case {
        api::PluginTransportRequest request;
        std::optional<TransportCommand> expected;
    };
    // 120 bpm: one second is two beats.
    const Case cases[] = {
        {api::StartPlayback{}, tc::Play{}},
        {api::StopPlayback{}, tc::Pause{}},
        {api::Locate{1.5}, tc::Seek{3.0}},
        {api::Locate{-4.0}, tc::Seek{0.0}},
        {api::Locate{nan}, std::nullopt},
        {api::Locate{inf}, std::nullopt},
        {api::SetCycleRange{1.0, -0.0}, tc::SetLoopRange{false, 2.0, 2.0}},
        {api::SetCycleRange{1.0, 2.0}, tc::SetLoopRange{false, 2.0, 6.0}},
        {api::SetCycleRange{1.0, -1.0}, std::nullopt},
        {api::SetCycleRange{1.0, 0.03}, std::nullopt},
        {api::SetCycleRange{1.0, 0.03125}, tc::SetLoopRange{false, 2.0, 2.0625}},
        {api::SetCycleRange{nan, 1.0}, std::nullopt},
        {api::SetCycleRange{1.0, inf}, std::nullopt},
        {api::SetCycleRange{1e308, 1e308}, std::nullopt},
        {api::EnableCycle{true}, tc::SetLoopRange{true, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        // The trace gives the index of the request's alternative in the variant, not the row of
        // the table, so several rows share a number.
        SCOPED_TRACE(c.request.index());
        EXPECT_EQ(plugin_transport_command(c.request, rig.session), c.expected);
    }
}

TEST(CommandDispatch, APluginStopPausesWhereItHaltedWithoutReturningToTheMarker) {
    DispatchRig rig;
    // Playback starts at the marker, beat 2, and the single tick below adds 3 beats. A stop that
    // returned to the marker would show 2 instead of the expected 5.
    rig.session.insertion_marker = 2.0;
    rig.run(Command::PluginTransportRequest{api::StartPlayback{}});
    rig.session.beats_per_tick = 3.0;
    rig.session.advance_playback_tick(rig.midi_out, rig.recorder);
    rig.run(Command::PluginTransportRequest{api::StopPlayback{}});
    EXPECT_FALSE(rig.session.playing());
    EXPECT_EQ(rig.session.position_beats(), 5.0);
    EXPECT_EQ(rig.session.transport_snapshot(0).status, daw::transport::TransportStatus::Paused);
}

TEST(CommandDispatch, APauseWhileRecordingStopsTheCaptureInTheSameDrain) {
    DispatchRig rig;
    rig.run(Command::Transport{tc::Play{}});
    // The scripted capture now reports running workers, which is what gives the pause something to
    // stop.
    rig.script->workers = 2;
    // Both commands are queued before the one drain, so the pause is followed by another command
    // in the same pass. The capture must still see exactly one stop.
    rig.send(Command::Transport{tc::Pause{}});
    rig.send(Command::SendProgramChange{"t", std::nullopt, std::nullopt, 0});
    (void)rig.drain();
    EXPECT_EQ(rig.script->calls, (std::vector<std::string>{"stop"}));
    EXPECT_TRUE(rig.dirty);
}

TEST(CommandDispatch, AConsumedControlChangeIsMappedButNeitherPlayedNorRecorded) {
    DispatchRig rig;
    // The first list holds the control ports and the second the track ports. The same bytes are
    // sent to one of each below, so the port's role alone decides the outcome.
    rig.run(Command::SetMidiPortRoles{{"ctl"}, {"keys"}});
    rig.run(Command::SetMidiMappings{{{{"m1", project::MidiMappingSource{std::nullopt, std::nullopt,
                                                                          project::MidiMappingCc{20}},
                                        project::MidiMappingCommandTarget{"transport_play"}},
                                       "global"}}});
    // Status 0xB0 is a control change on the first channel, here controller 20 with value 100,
    // which matches the mapping's controller.
    rig.run(Command::MidiInput{"ctl", midi({0xB0, 20, 100})});
    const auto mapped = rig.events.of<engine_event::EngineEvent::MappedCommand>();
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].payload, (engine_event::MappedCommandTrigger{"m1", "transport_play"}));
    // Consuming happens before recording: the mapped message raises its trigger but never reaches
    // the session's MIDI input.
    EXPECT_EQ(rig.log->count("record_incoming_midi"), 0u);
    EXPECT_EQ(rig.events.of<engine_event::EngineEvent::MidiInputActivity>().size(), 1u)
        << "the indicator still sees it";

    // The same controller on a track port is not a control message: it plays.
    rig.run(Command::MidiInput{"keys", midi({0xB0, 20, 100})});
    EXPECT_EQ(rig.log->count("record_incoming_midi"), 1u);
    EXPECT_EQ(rig.log->recorded_midi_ports, (std::vector<std::string>{"keys"}));
    EXPECT_TRUE(rig.dirty);
}

TEST(CommandDispatch, LearnCapturesTheNextControlChangeOnce) {
    DispatchRig rig;
    rig.run(Command::SetMidiPortRoles{{"ctl"}, {}});
    rig.run(Command::SetMidiLearnActive{true});
    // The low nibble of 0xB3 is channel 3 counted from zero, reported as channel 4 in the capture,
    // with controller 9 and value 55.
    rig.run(Command::MidiInput{"ctl", midi({0xB3, 9, 55})});
    rig.run(Command::MidiInput{"ctl", midi({0xB3, 9, 56})});
    const auto learnt = rig.events.of<engine_event::EngineEvent::LearnCaptured>();
    // The second message differs only in its value, 56. Its absence shows that the first capture
    // ends learning, so turning a knob yields one event and not a stream.
    ASSERT_EQ(learnt.size(), 1u);
    EXPECT_EQ(learnt[0].payload, (engine_event::LearnCapture{"ctl", 4, 9, 55}));
}

TEST(CommandDispatch, SwitchingTheMonitorOffDropsWhatItCollected) {
    DispatchRig rig;
    rig.run(Command::SetMidiMonitorEnabled{true});
    rig.run(Command::MidiInput{"keys", midi({0x90, 60, 100})});
    EXPECT_EQ(rig.router.monitor_batch().size(), 1u);
    // Switching off clears the time of the last flush together with the batch, so neither is
    // carried over into the next time the monitor is on.
    rig.run(Command::SetMidiMonitorEnabled{false});
    EXPECT_TRUE(rig.router.monitor_batch().empty());
    EXPECT_FALSE(rig.router.last_monitor_flush());
}

TEST(CommandDispatch, SessionCommandsGoToTheirOperations) {
    DispatchRig rig;
    rig.run(Command::SetMidiSync{{"clock-out"}, true, false});
    // The sync settings travel through the session's runtime queue to the MIDI output instead of
    // appearing as a logged call, so they are taken from the queue here.
    const auto queued = rig.session.take_runtime_queues();
    ASSERT_EQ(queued.midi_commands.size(), 1u);
    EXPECT_EQ(queued.midi_commands[0],
              (daw::scheduler::MidiCommand{daw::scheduler::MidiCommand::ConfigureSync{{"clock-out"}, true, false}}));

    rig.run(Command::InstallDelayCompensation{{}});
    rig.run(Command::SetRecordMode{true});
    rig.run(Command::SetAutosaveTarget{"project-1"});
    rig.run(Command::SetMidiOutput{"out"});
    rig.run(Command::AuditionNoteOn{"t", 60, 100});
    rig.run(Command::AuditionNoteOff{"t", 60});
    rig.run(Command::Transport{tc::SetProject{}});
    // The log keeps the order of the commands, so this also checks the sequence. An empty delay
    // compensation is logged as "none", and setting a project is followed by a reconcile of the
    // MIDI inputs. The autosave target leaves no entry in this list and is checked separately
    // below.
    EXPECT_EQ(rig.log->snapshot(),
              (std::vector<std::string>{"install_delay_compensation:none", "set_record_mode", "set_midi_output",
                                        "audition_note_on", "audition_note_off", "transport",
                                        "reconcile_midi_inputs"}));
    EXPECT_TRUE(rig.log->record_mode);
    EXPECT_EQ(rig.log->autosave_targets, (std::vector<std::string>{"project-1"}));
}

TEST(CommandDispatch, InitialProgramsSentByAPlayAreReported) {
    DispatchRig rig;
    // Makes the session double report initial programs on the next play. The dispatcher has to
    // turn that report into one event that names the tracks.
    rig.session.initial_programs = true;
    rig.run(Command::Transport{tc::Play{}});
    const auto sent = rig.events.of<engine_event::EngineEvent::InitialProgramsSent>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.track_ids, (std::vector<std::string>{"midi-1"}));
}

} // namespace
} // namespace korvanel::engine_worker
