// One engine worker cycle at a time: the first snapshot, where a completion
// splits a drain, what a shutdown leaves unhandled, takes committed on the
// way out, and the rate limits of the periodic chores.

#include "support/worker_rig.hpp"

#include <gtest/gtest.h>

namespace korvanel::engine_worker {
namespace {

using testing::WorkerRig;
namespace tc = transport_command;

TEST(EngineWorkerCycle, TheFirstCyclePublishesASnapshotWithoutAnyCommand) {
    WorkerRig rig;
    rig.build();
    ASSERT_TRUE(rig.run_once());
    const auto snapshots = rig.events->of<engine_event::EngineEvent::TransportSnapshot>();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].payload.snapshot_revision, 1u);
    // The event and the shared snapshot must agree, since callers may read either one.
    EXPECT_EQ(rig.snapshot->copy(), snapshots[0].payload);
    // The second cycle finds the state unchanged, so the number of published snapshots stays at
    // one.
    ASSERT_TRUE(rig.run_once());
    EXPECT_EQ(rig.events->of<engine_event::EngineEvent::TransportSnapshot>().size(), 1u) << "nothing changed";
}

TEST(EngineWorkerCycle, ACompletionEndsTheDrainAndIsSignalledOnlyAfterTheSnapshot) {
    WorkerRig rig;
    rig.build();
    std::optional<CompletionReceiver> receiver;
    // Queues two program changes, then the seek with a completion, then seven more program
    // changes.
    for (int i = 0; i < 10; ++i) {
        if (i == 2) {
            CompletionChannel completion = make_completion_channel();
            receiver.emplace(std::move(completion.receiver));
            rig.send(Command::TransportWithCompletion{std::move(completion.sender), tc::Seek{4.0}});
        } else {
            rig.send(Command::SendProgramChange{"t", std::nullopt, std::nullopt, 1});
        }
    }
    ASSERT_TRUE(rig.run_once());
    EXPECT_EQ(rig.log->count("send_program_change"), 2u);
    EXPECT_EQ(rig.log->count("transport"), 1u);
    // `signalled()` is asked without waiting, so the signal has to have come within the cycle that
    // just ran.
    EXPECT_TRUE(receiver->signalled());
    EXPECT_EQ(rig.snapshot->copy().position_beats, 4.0) << "the released caller sees its command's snapshot";
    ASSERT_TRUE(rig.run_once());
    // The first cycle stopped right after the seek, having handled two program changes. The seven
    // behind it come in this cycle, which makes nine.
    EXPECT_EQ(rig.log->count("send_program_change"), 9u);
}

TEST(EngineWorkerCycle, CommandsBehindAShutdownAreNeverHandledAndTheirWaitersAreReleased) {
    WorkerRig rig;
    rig.build();
    rig.send(Command::SendProgramChange{"t", std::nullopt, std::nullopt, 1});
    rig.send(Command::Shutdown{});
    rig.send(Command::SendProgramChange{"t", std::nullopt, std::nullopt, 2});
    CompletionChannel completion = make_completion_channel();
    rig.send(Command::TransportWithCompletion{std::move(completion.sender), tc::Play{}});
    // False tells the caller to stop cycling and run the exit sequence.
    EXPECT_FALSE(rig.run_once());
    rig.cycle->exit_sequence();
    // The unhandled command still holds the completion's sending end. Dropping the cycle and the
    // queue's sender destroys that command and so releases the waiter; without these two lines the
    // wait below would block this thread for good.
    rig.cycle.reset();
    rig.sender.reset();
    EXPECT_EQ(rig.log->count("send_program_change"), 1u);
    auto waited = wait_for_dispatch_completion(std::move(completion.receiver));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "engine worker disconnected before command completion");
}

TEST(EngineWorkerCycle, ShutdownWhileRecordingStopsCaptureAndTransportAndCommitsEveryTakeWritten) {
    WorkerRig rig;
    rig.build();
    rig.send(Command::Transport{tc::Play{}});
    // Play gets a cycle of its own, so the shutdown finds a transport that is running.
    ASSERT_TRUE(rig.run_once());
    {
        const std::scoped_lock lock(rig.capture->mutex);
        rig.capture->workers = 1;
        // The fake capture hands out this take only once it is stopped, like a file finished on
        // the way out.
        rig.capture->written_at_stop.push_back(RecordedTakeFile{"track-a", "/takes/a.wav", 8.0, 0, {}, std::nullopt});
        // Forgets the calls made by the first cycle, so the list below holds those of the shutdown
        // alone.
        rig.capture->calls.clear();
    }
    rig.send(Command::Shutdown{});
    EXPECT_FALSE(rig.run_once());
    ::testing::internal::CaptureStderr();
    rig.cycle->exit_sequence();
    const std::string err = ::testing::internal::GetCapturedStderr();

    // The order matters: capture stops first, the writer gets a last tick, the writers are joined,
    // and only then are the files collected, so no take is picked up while it is still being
    // written.
    EXPECT_EQ(rig.capture->calls, (std::vector<std::string>{"stop", "tick_wav_writer", "join_all_writers",
                                                            "collect_written_files"}));
    EXPECT_FALSE(rig.session().playing());
    const auto clips = rig.events->of<engine_event::EngineEvent::RecordedAudioClip>();
    ASSERT_EQ(clips.size(), 1u);
    // The fake session names a clip after its track, unlike the real coordinator, which uses the
    // file name.
    EXPECT_EQ(clips[0].payload.clip.id, "clip-track-a");
    EXPECT_NE(err.find("[audio-capture] take written at shutdown: track=track-a file=/takes/a.wav\n"),
              std::string::npos);
    EXPECT_NE(err.find("[audio-capture] clip commit: track=track-a clip=clip-track-a start_beat=8.000 "
                       "len_beats=2.000 shift=0\n"),
              std::string::npos);
    EXPECT_EQ(rig.events->of<engine_event::EngineEvent::TransportSnapshot>().size(), 1u)
        << "no snapshot is published on the way out";
}

TEST(EngineWorkerCycle, CaptureProgressGoesOutAtMostEvery33MsAsOneList) {
    WorkerRig rig;
    rig.build();
    for (int cycle = 0; cycle < 6; ++cycle) {
        {
            const std::scoped_lock lock(rig.capture->mutex);
            // Each chunk carries its cycle's number as bucket index, so the list shows which
            // cycles were gathered into one event and in which order.
            rig.capture->progress.push_back({"t", 0.0, 48'000, 256, std::uint64_t(cycle), {}, 0});
        }
        ASSERT_TRUE(rig.run_once());
        rig.advance(std::chrono::milliseconds(16));
    }
    const auto emitted = rig.events->of<engine_event::EngineEvent::CaptureProgress>();
    // Emits at 48 ms (chunks 0-3) and 80 ms (chunks 4-5); 16 and 32 ms are too early.
    ASSERT_EQ(emitted.size(), 1u);
    ASSERT_EQ(emitted[0].payload.size(), 4u);
    EXPECT_EQ(emitted[0].payload[3].first_bucket_index, 3u);
    // The loop left the clock at 96 ms, so this cycle runs at 112 ms. That is 64 ms after the last
    // event, and the two held chunks go out together.
    rig.advance(std::chrono::milliseconds(16));
    ASSERT_TRUE(rig.run_once());
    const auto later = rig.events->of<engine_event::EngineEvent::CaptureProgress>();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].payload.size(), 2u);
}

TEST(EngineWorkerCycle, WithoutAProjectDueTargetValuesSendNothingWhileMacrosStillGoOut) {
    WorkerRig rig;
    rig.build();
    project::AutomationTarget gain{.track_id = "t", .kind = "gain"};
    // Port and channel are left open in both sources, so the controller number alone tells the two
    // mappings apart.
    const auto source = project::MidiMappingSource{std::nullopt, std::nullopt, project::MidiMappingCc{7}};
    const auto macro_source = project::MidiMappingSource{std::nullopt, std::nullopt, project::MidiMappingCc{8}};
    rig.send(Command::SetMidiMappings{{
        {{"gain", source, project::MidiMappingParameterTarget{gain}, "jump"}, "global"},
        {{"macro", macro_source, project::MidiMappingMacroTarget{"m1"}, "jump"}, "global"},
    }});
    // Gives "ctl" its role before its messages arrive, so they are taken as controller input for
    // the mappings.
    rig.send(Command::SetMidiPortRoles{{"ctl"}, {}});
    // Both controllers send the same value, 64, so only their targets differ: a track parameter,
    // which needs a project, and a macro, which does not.
    for (const std::uint8_t cc : {7, 8}) {
        rig.send(Command::MidiInput{"ctl", *daw::midi::MidiMessage::parse(std::array<std::uint8_t, 3>{0xB0, cc, 64})});
    }
    ASSERT_TRUE(rig.run_once());
    const auto macros = rig.events->of<engine_event::EngineEvent::MacroIntents>();
    ASSERT_EQ(macros.size(), 1u);
    EXPECT_EQ(macros[0].payload.intents.at(0).macro_id, "m1");
    // The gain value was taken off the pending list although it had nowhere to go, so it can't be
    // applied late to a project installed afterwards.
    EXPECT_EQ(rig.cycle->pending_mapping_values().size(), 0u);
}

} // namespace
} // namespace korvanel::engine_worker
