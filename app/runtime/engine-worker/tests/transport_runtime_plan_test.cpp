// Delivery of one session plan: nothing for an empty plan, steps 5 to 7 for
// a flag alone, the timeline published before the MIDI commands, audio
// intents queued before them, a play kept from the audio thread until the
// dispatch behind it is queued, and transport commands held back by a full
// command ring kept, coalesced and sent first once the ring drains.

#include "support/fake_playback_session.hpp"

#include "korvanel/engine_worker/transport_runtime_plan.hpp"

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvanel::engine_worker {
namespace {

using daw::engine::ClockState;
using daw::engine::MasterCommand;
using testing::FakePlaybackSession;
using testing::SessionLog;
namespace intent = playback::audio_intent;

// Calls `on_send` before keeping each command.
class ObservingMidiSink final : public daw::scheduler::MidiCommandSink {
public:
    // The callback runs before the command is kept, so a check placed in it sees the state at the
    // moment of sending, with this command still absent from `commands`.
    void send(daw::scheduler::MidiCommand command) override {
        if (on_send) on_send();
        commands.push_back(std::move(command));
    }
    // A panic is recorded but does not go through `on_send`, so observers set there see what
    // `send` receives and nothing of a panic.
    void panic_all() override { commands.push_back({daw::scheduler::MidiCommand::PanicAll{}}); }
    std::function<void()> on_send;
    std::vector<daw::scheduler::MidiCommand> commands;
};

// Accepts each timeline without looking at it and counts the hand-overs. PlanRig's registration
// already makes one, so a test that publishes one more expects 2.
class CountingContextSink final : public daw::plugin_api::PluginMusicalContextSink {
public:
    std::expected<void, std::string> submit_process_timeline(
        std::shared_ptr<const daw::transport::ProcessTimeline>) override {
        ++calls;
        return {};
    }
    int calls = 0;
};

// Everything a plan is delivered to, kept alive between `apply` calls. What one plan leaves in
// `pending` is therefore still there for the next, which the full-ring tests rely on. `log` stands
// before `session` because the session is built from it.
struct PlanRig {
    std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
    FakePlaybackSession session{log};
    audio_engine::AudioEngineState engine;
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend;
    ObservingMidiSink midi;
    PluginMusicalContextRegistry contexts;
    ProcessTimelineSlot timeline;
    PendingTransportCommands pending;
    std::shared_ptr<CountingContextSink> context_sink = std::make_shared<CountingContextSink>();

    PlanRig() {
        // The slot has to be filled first, since the registration below hands its content to the
        // sink as the starting timeline.
        timeline.store(std::make_shared<const daw::transport::ProcessTimeline>());
        contexts.register_sink(1, context_sink, timeline.copy());
    }
    // Optional: tests that look only at MIDI, the log or the timeline run without an engine.
    // `pump`, `clock` and `with_engine` dereference what is set here, so they need this call
    // first.
    void start_engine() {
        backend = audio_engine::testing::fake_backend_with_output();
        engine.store_engine(audio_engine::testing::start_fake_engine(backend));
    }
    void pump() { backend->pump(daw::audio_device::AudioDeviceId{"name:v1:out:Fake Out"}, 256); }
    void apply(PlaybackRuntimeQueues queues) {
        apply_transport_runtime_plan(std::move(queues),
                                     RuntimePlanTargets{session, engine, midi, contexts, timeline, pending});
    }
    // The reference belongs to the engine stored at the time of the call. Ask again after
    // `store_engine` instead of keeping it, as the last test does to read the new engine's clock.
    daw::engine::SharedAudioClock& clock() {
        return *engine.with_engine([](daw::engine::AudioEngine* e) { return e->clock().get(); });
    }
    template <typename Send>
    void with_engine(Send&& send) {
        engine.with_engine([&](daw::engine::AudioEngine* e) { send(*e); });
    }
};

// The first value is twice the second, the position in seconds. At the engine's 48 kHz, 1.0 second
// is frame 48'000 and 3.0 seconds is frame 144'000, the numbers the tests compare with.
PlaybackRuntimeQueues play_at(double seconds) {
    PlaybackRuntimeQueues queues;
    queues.audio_intents.push_back(intent::Play{seconds * 2.0, seconds});
    return queues;
}

TEST(TransportRuntimePlan, AnEmptyPlanCausesNoTrafficAndAFlagAloneStillRunsTheRuntimeSteps) {
    PlanRig rig;
    const auto before = rig.timeline.copy();
    rig.apply({});
    EXPECT_TRUE(rig.midi.commands.empty());
    EXPECT_TRUE(rig.log->snapshot().empty());
    // This compares pointers, so storing an equal timeline anew would fail as well.
    EXPECT_EQ(rig.timeline.copy(), before);
    EXPECT_EQ(rig.context_sink->calls, 1) << "only the registration";

    PlaybackRuntimeQueues panic;
    panic.intents.plugin_panic_requested = true;
    rig.apply(std::move(panic));
    // The dispatch step is logged as off: it runs although the plan asked only for the panic, and
    // comes after it.
    EXPECT_EQ(rig.log->snapshot(),
              (std::vector<std::string>{"plugin_panic:on", "instrument_dispatch:off"}));
}

TEST(TransportRuntimePlan, ANewTimelineIsVisibleAndHandedToPluginsBeforeTheMidiCommandsGo) {
    PlanRig rig;
    auto faster = daw::transport::ProcessTimeline::create(daw::transport::TempoMap::constant(150.0), {}, std::nullopt);
    const auto timeline = std::make_shared<const daw::transport::ProcessTimeline>(std::move(*faster));
    std::vector<double> seen_bpm;
    // The checks sit inside the callback because the order can only be seen while the MIDI command
    // is being sent; after `apply` both deliveries are done either way.
    rig.midi.on_send = [&] {
        seen_bpm.push_back(rig.timeline.copy()->tempo_map().points().front().bpm);
        EXPECT_EQ(rig.context_sink->calls, 2);
    };
    PlaybackRuntimeQueues queues;
    queues.process_timeline = timeline;
    queues.midi_commands.push_back({daw::scheduler::MidiCommand::SongPosition{0.0}});
    rig.apply(std::move(queues));
    // A single element also shows that exactly one MIDI command went out. The value 150 can only
    // come from the new timeline, as the rig's default one would have been seen had the slot been
    // updated later.
    EXPECT_EQ(seen_bpm, (std::vector<double>{150.0}));
    EXPECT_EQ(rig.contexts.last_published(), timeline);
}

TEST(TransportRuntimePlan, AStartPositionReachesTheEngineBeforeMidiStartIsQueued) {
    PlanRig rig;
    rig.start_engine();
    std::vector<std::uint64_t> clock_at_midi;
    // No block has been pumped when this reads the clock, so the position must have been stored on
    // the sending side and not by the audio thread.
    rig.midi.on_send = [&] { clock_at_midi.push_back(rig.clock().position()); };
    PlaybackRuntimeQueues queues = play_at(1.0);
    queues.midi_commands.push_back(
        {daw::scheduler::MidiCommand::SyncTransport{daw::scheduler::MidiCommand::TransportMessage::start}});
    rig.apply(std::move(queues));
    EXPECT_EQ(clock_at_midi, (std::vector<std::uint64_t>{48'000}));
    // The position was there at once, but the state turns to Playing only when a block takes the
    // Play in.
    rig.pump();
    EXPECT_EQ(rig.clock().state(), ClockState::Playing);
}

TEST(TransportRuntimePlan, APlayAndTheDispatchBehindItReachTheAudioThreadInOneBlock) {
    PlanRig rig;
    rig.start_engine();
    std::optional<ClockState> state_in_dispatch;
    std::optional<std::uint64_t> position_in_dispatch;
    rig.session.on_dispatch = [&](audio_engine::AudioEngineState& engine) {
        // A block the device asks for while the dispatch is under way.
        rig.pump();
        // Had the audio thread been able to take the Play, the block just pumped would have done
        // so and this would read Playing.
        state_in_dispatch = rig.clock().state();
        position_in_dispatch = rig.clock().position();
        // Queued after that block, so this gain change and the Play are both waiting for the next
        // one.
        engine.with_engine([](daw::engine::AudioEngine* e) { ASSERT_TRUE(e->send(MasterCommand::SetMasterGain{0.5f})); });
    };
    PlaybackRuntimeQueues queues = play_at(1.0);
    queues.intents.instrument_midi_dispatch_requested = true;
    rig.apply(std::move(queues));
    EXPECT_NE(state_in_dispatch, ClockState::Playing) << "the play waits for the dispatch";
    // The optional starts empty, so this also proves that the dispatch callback ran, which the
    // inequality above would not notice.
    EXPECT_EQ(position_in_dispatch, 0u) << "and so does its position";
    EXPECT_EQ(rig.clock().position(), 48'000u);
    rig.pump();
    EXPECT_EQ(rig.clock().state(), ClockState::Playing);
    EXPECT_EQ(rig.clock().position(), 48'000u + 256u) << "played from the first block that saw it";

    // A plan without a jump holds nothing back.
    rig.session.on_dispatch = [&](audio_engine::AudioEngineState&) {
        // The engine still plays from the first half of the test, so Paused can only mean that the
        // pump on the next line took this command in during the dispatch.
        rig.with_engine([](daw::engine::AudioEngine& e) { ASSERT_TRUE(e.send(MasterCommand::TransportPause{})); });
        rig.pump();
        state_in_dispatch = rig.clock().state();
    };
    PlaybackRuntimeQueues dispatch;
    dispatch.intents.instrument_midi_dispatch_requested = true;
    rig.apply(std::move(dispatch));
    EXPECT_EQ(state_in_dispatch, ClockState::Paused);
}

TEST(TransportRuntimePlan, AFullRingKeepsThePlayPendingCoalescedAndSendsItFirstOnceItDrains) {
    PlanRig rig;
    rig.start_engine();
    rig.pump(); // takes in what the start queued
    // The audio thread is held (nothing pumps): ordinary commands fill the ring up to its transport reserve.
    rig.with_engine([](daw::engine::AudioEngine& e) {
        // Exactly 56 fit because the pump above emptied the ring first. A change to the ring's
        // size or its reserve shows up here as a failed send or as a 57th command accepted.
        for (int i = 0; i < 56; ++i) ASSERT_TRUE(e.send(MasterCommand::SetMasterGain{0.5F})) << i;
        EXPECT_FALSE(e.send(MasterCommand::SetMasterGain{0.5F}));
    });
    rig.apply(play_at(1.0));
    EXPECT_TRUE(rig.pending.empty()) << "the reserve takes the Play";
    EXPECT_EQ(rig.clock().position(), 48'000u);

    // Transport sends may use the reserve, so this loop takes what is left of it. It ends because
    // nothing drains the ring meanwhile.
    rig.with_engine([](daw::engine::AudioEngine& e) {
        while (e.send_transport(MasterCommand::AdvanceMidiEpoch{1})) {
        }
    });
    rig.apply(play_at(2.0));
    ASSERT_EQ(rig.pending.size(), 1u);
    EXPECT_EQ(rig.clock().position(), 48'000u) << "a refused Play stores no position";

    // Later plans while the ring stays full: each kind keeps only its newest.
    for (int round = 0; round < 3; ++round) {
        PlaybackRuntimeQueues queues;
        queues.audio_intents.push_back(intent::Seek{8.0, 4.0});
        // The rounds send epochs 5, 6 and 7, each followed by the lower 2 further down.
        queues.audio_intents.push_back(intent::AdvanceMidiEpoch{std::uint64_t(5 + round)});
        queues.audio_intents.push_back(intent::SetProcessTimeline{});
        queues.audio_intents.push_back(intent::Pause{});
        // A lower epoch that arrives last must not win: the check below finds 7, so epochs merge
        // to the highest value and not to the latest arrival.
        queues.audio_intents.push_back(intent::AdvanceMidiEpoch{2});
        rig.apply(std::move(queues));
        EXPECT_LE(rig.pending.size(), PendingTransportCommands::kMaxPending);
    }
    rig.apply(play_at(3.0));
    // Left are the epoch, the process timeline and the Play. The epoch must come first and the
    // Play last, so that the engine has the others before it starts to play.
    ASSERT_EQ(rig.pending.size(), 3u) << "the Play replaced the Pause and the Seek";
    EXPECT_TRUE(std::holds_alternative<MasterCommand::AdvanceMidiEpoch>(rig.pending.commands()[0].command));
    EXPECT_EQ(std::get<MasterCommand::AdvanceMidiEpoch>(rig.pending.commands()[0].command).epoch, 7u);
    EXPECT_TRUE(std::holds_alternative<MasterCommand::TransportPlay>(rig.pending.commands().back().command));

    // Draining the ring also takes in the Play at 1.0 second that the reserve accepted, hence
    // Playing. The clock then stands at most four blocks, 1'024 frames, past 48'000, well short of
    // the pending Play's 144'000.
    for (int block = 0; block < 4; ++block) rig.pump();
    EXPECT_EQ(rig.clock().state(), ClockState::Playing);
    const std::uint64_t before_flush = rig.clock().position();
    // An empty plan is enough to send what is pending. No block runs before the position is read,
    // so 144'000 was stored by the sending side.
    rig.apply({});
    EXPECT_TRUE(rig.pending.empty());
    EXPECT_EQ(rig.clock().position(), 144'000u) << "stored when it entered the ring";
    EXPECT_NE(before_flush, 144'000u);
    rig.pump();
    EXPECT_EQ(rig.clock().position(), 144'000u + 256u);
}

// Pending commands belong to the engine that refused them. Replayed on its successor, an old Play
// would start a transport nobody asked to start.
TEST(TransportRuntimePlan, CommandsRefusedByAnEngineThatIsGoneAreDropped) {
    PlanRig rig;
    rig.start_engine();
    rig.with_engine([](daw::engine::AudioEngine& e) {
        while (e.send_transport(MasterCommand::AdvanceMidiEpoch{1})) {
        }
    });
    rig.apply(play_at(1.0));
    ASSERT_EQ(rig.pending.size(), 1u);
    // Replaces the engine while the Play is pending. The new one starts with room in its ring, so
    // the command would be accepted if it were sent.
    rig.engine.store_engine(audio_engine::testing::start_fake_engine(rig.backend));
    rig.apply({});
    EXPECT_TRUE(rig.pending.empty());
    // Read from the new engine: 0 and not 48'000 shows that the Play was discarded instead of
    // delivered.
    EXPECT_EQ(rig.clock().position(), 0u);
}

} // namespace
} // namespace korvanel::engine_worker
