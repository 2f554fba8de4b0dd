/*
 * Renders an instrument node block by block and checks which MIDI reaches its instrument, when it
 * arrives and what sounds afterwards. A recording instrument logs the events of each call, and
 * replaying that log tells which notes and pedals are still held. Tests follow the order of the
 * audio callback: submit a MIDI block, render, then take the played block out of its parking slot,
 * since a block left there holds back the next one. Later tests cover the release of held notes
 * when the MIDI path changes, slot rules, latency, lending and teardown.
 */
#include "daw/plugin_host/plugin_instrument_node.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daw/scheduler/instrument_scheduler.hpp"
#include "instrument_node_fixture.hpp"

namespace {

using namespace daw::plugin_host;
using namespace daw::plugin_host::testing;
using daw::audio_api::MidiEventBlock;

// The node is built for blocks of up to 256 frames while most tests render 64, so one submitted
// MIDI block can span several renders.
constexpr std::uint32_t kMaxFrames = 256;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 64;

// A constant side-chain source.
class ConstantSource final : public daw::audio_api::AudioSource {
public:
    // The source adds its level to the buffer, so a reader gets the plain level back when the
    // buffer starts out silent.
    explicit ConstantSource(float level) : level_(level) {}
    void render(std::uint64_t, std::uint32_t, std::span<float> output) noexcept override {
        for (float& s : output) s += level_;
    }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "constant"; }

private:
    float level_;
};

class InstrumentNodeTest : public ::testing::Test {
protected:
    void SetUp() override { make_node(0); }

    // Replaces the node together with its log and probe, so counts and sounding notes start from
    // nothing. Tests that need a latency call it again after SetUp.
    void make_node(std::uint32_t instrument_latency) {
        log = std::make_shared<InstrumentLog>();
        auto instrument = recording_instrument(log, instrument_latency);
        probe = instrument->probe();
        node = std::make_unique<PluginInstrumentNode>(std::move(instrument), kMaxFrames, "Synth");
    }

    // Renders one block at `start` inside a real-time section; returns what the node added.
    std::vector<float> render(std::uint64_t start, std::uint32_t frames = kFrames, std::uint32_t rate = kRate) {
        // Two interleaved channels per frame, zeroed so that the result is purely what the node
        // added.
        std::vector<float> out(std::size_t{frames} * 2, 0.0f);
        DAW_EXPECT_NO_ALLOCATION(node->render(start, rate, out));
        return out;
    }

    // Submits a block, as the command interpreter does between blocks.
    void submit(MidiBlockBox block) {
        MidiBlockBox retired;
        DAW_EXPECT_NO_ALLOCATION(retired = node->submit_midi_block(std::move(block)));
        // Kept outside the checked expression because growing the vector may allocate. Holding on
        // to the blocks also lets tests inspect what the node gave back.
        retired_blocks.push_back(std::move(retired));
    }

    void live(std::vector<TimedMidiEvent> events) {
        // The box is built before the check for the same reason, and the variable that carries the
        // live block in also receives the one the node hands back.
        MidiBlockBox back = block_of(0, 64, std::move(events));
        DAW_EXPECT_NO_ALLOCATION(back = node->enqueue_live_midi_block(std::move(back)));
        retired_blocks.push_back(std::move(back));
    }

    // Takes the parked block out, as the runtime does after each block.
    void retire_consumed() {
        MidiBlockBox consumed;
        DAW_EXPECT_NO_ALLOCATION(consumed = node->take_consumed_block());
        retired_blocks.push_back(std::move(consumed));
    }

    // One block as the audio callback runs it: submit, render, retire.
    std::vector<float> play_block(std::uint64_t start, MidiBlockBox block) {
        // The order matters: the block must be pending before the render, and the parking slot
        // must be empty again before the following one.
        submit(std::move(block));
        std::vector<float> out = render(start);
        retire_consumed();
        return out;
    }
    std::vector<float> play(std::uint64_t start, std::vector<TimedMidiEvent> events) {
        return play_block(start, block_of(start, kFrames, std::move(events)));
    }

    // Replays the log from the first call on, so the result covers the whole life of the current
    // node, not the last block alone.
    SoundingModel sounding() const {
        SoundingModel model;
        model.feed(log->events);
        return model;
    }

    std::shared_ptr<InstrumentLog> log;
    std::shared_ptr<FakePluginProbe> probe;
    std::unique_ptr<PluginInstrumentNode> node;
    std::vector<MidiBlockBox> retired_blocks;
};

TEST_F(InstrumentNodeTest, PlaysScheduledEventsAtTheirOffsetsAndKeepsTheRestPending) {
    // The numbers are channel, key, velocity and offset. Offsets 10, 70 and 130 count from the
    // start of the MIDI block, so with renders of 64 frames they arrive at 10, at 70 - 64 = 6 and
    // at 130 - 128 = 2.
    submit(block_of(0, 256, {TimedMidiEvent::note_on(0, 60, 100, 10), TimedMidiEvent::note_off(0, 60, 0, 70),
                             TimedMidiEvent::note_on(0, 62, 90, 130)}));
    const std::vector<float> first = render(0);
    EXPECT_EQ(first[0], kInstrumentLevel);
    ASSERT_EQ(log->last_call().size(), 1u);
    EXPECT_EQ(log->last_call()[0], TimedMidiEvent::note_on(0, 60, 100, 10));
    EXPECT_EQ(node->take_consumed_block(), nullptr) << "a block with events left stays pending";

    render(64);
    ASSERT_EQ(log->last_call().size(), 1u);
    EXPECT_EQ(log->last_call()[0], TimedMidiEvent::note_off(0, 60, 0, 6));
    render(128);
    ASSERT_EQ(log->last_call().size(), 1u);
    EXPECT_EQ(log->last_call()[0], TimedMidiEvent::note_on(0, 62, 90, 2));
    EXPECT_NE(node->take_consumed_block(), nullptr) << "a played-out block is parked for retirement";
    // Once played out, the block has moved from the pending place to the parking slot, so nothing
    // is pending any more.
    EXPECT_EQ(node->take_pending_midi_block(), nullptr);
}

TEST_F(InstrumentNodeTest, LateEventsPlayAtOnceAndLiveMidiAtOffsetZero) {
    submit(block_of(0, 256, {TimedMidiEvent::note_on(0, 60, 100, 10)}));
    live({TimedMidiEvent::note_on(1, 50, 80, 33)});
    // The render begins at sample 100, past the scheduled note at 10, so that note is late and
    // moves to offset 0. The live note loses its own offset of 33 and follows the scheduled one.
    render(100);
    const auto call = log->last_call();
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0], TimedMidiEvent::note_on(0, 60, 100, 0));
    EXPECT_EQ(call[1], TimedMidiEvent::note_on(1, 50, 80, 0));
}

TEST_F(InstrumentNodeTest, ParkedBlockHoldsBackThePendingOne) {
    play(0, {TimedMidiEvent::note_on(0, 60, 100, 0)});
    submit(block_of(64, kFrames, {TimedMidiEvent::note_on(0, 61, 100, 0), TimedMidiEvent::note_off(0, 61, 0, 10)}));
    // The runtime could not retire the last block and put it back.
    node->restore_consumed_block(block_of(0, 1, {}));
    // With the parking slot taken, a played-out block would have nowhere to go, so the node leaves
    // the pending block alone for this render.
    render(64);
    EXPECT_TRUE(log->last_call().empty()) << "no scheduled MIDI while the parking slot is taken";
    retire_consumed();
    // The held-back events were due at 64 and 74, both before 128. They share offset 0 now, so
    // their order alone keeps the note-off behind its note-on.
    render(128);
    const auto call = log->last_call();
    ASSERT_EQ(call.size(), 2u) << "the held-back block plays late, in order";
    EXPECT_EQ(call[0], TimedMidiEvent::note_on(0, 61, 100, 0));
    EXPECT_EQ(call[1], TimedMidiEvent::note_off(0, 61, 0, 0));
}

TEST_F(InstrumentNodeTest, SubmittedBlocksMergeOrTheNewOneReplacesTheOld) {
    submit(block_of(0, kFrames, {TimedMidiEvent::note_on(0, 60, 100, 5)}));
    // Both blocks cover the same window, so the second is merged into the first in time order: key
    // 62 at offset 1 plays before key 60 at offset 5.
    submit(block_of(0, kFrames, {TimedMidiEvent::note_on(0, 62, 100, 1)}));
    ASSERT_NE(retired_blocks.back(), nullptr);
    EXPECT_TRUE(retired_blocks.back()->empty()) << "the merged newcomer is retired empty";
    render(0);
    ASSERT_EQ(log->last_call().size(), 2u);
    EXPECT_EQ(log->last_call()[0].data1, 62);

    // Windows too far apart to merge: the old block is retired with its events.
    retire_consumed();
    submit(block_of(64, kFrames, {TimedMidiEvent::note_on(0, 64, 100, 0)}));
    // A start at 2 to the power of 40 lies too far from the pending window to merge, so the
    // newcomer takes the place and the old block comes back with its note unplayed.
    submit(block_of(std::uint64_t{1} << 40, kFrames, {TimedMidiEvent::note_on(0, 65, 100, 0)}));
    ASSERT_NE(retired_blocks.back(), nullptr);
    ASSERT_EQ(retired_blocks.back()->size(), 1u);
    EXPECT_EQ(retired_blocks.back()->events()[0].data1, 64);
}

TEST_F(InstrumentNodeTest, InstrumentAudioRunsThroughTheInsertChainAndAddsToTheOutput) {
    FakePlugin::Options half;
    half.process = FakePlugin::gain(0.5f);
    node->append_effect(FakePlugin::make(std::move(half)));
    // Starting from 1 instead of silence tells adding apart from overwriting: the expected sample
    // is 1 plus half the instrument's level.
    std::vector<float> out(kFrames * 2, 1.0f);
    DAW_EXPECT_NO_ALLOCATION(node->render(0, kRate, out));
    for (float s : out) ASSERT_FLOAT_EQ(s, 1.0f + kInstrumentLevel * 0.5f);
}

TEST_F(InstrumentNodeTest, SideChainSourceFeedsTheInstrumentAndKeepsRunningWhileLent) {
    // The recording instrument now passes its audio input on, so the side-chain level can be read
    // from the node's output.
    log->pass_input = true;
    RetiredInputSources retired = node->set_audio_input_source(
        GraphInput::track("side"), AudioSourceUpdate::replace(std::make_unique<ConstantSource>(0.75f)));
    EXPECT_EQ(retired.previous, nullptr);
    const std::vector<float> out = render(0);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    // The last sample is checked as well, so a source rendered for part of the block would be
    // noticed.
    EXPECT_FLOAT_EQ(out[kFrames * 2 - 1], 0.75f);

    // None with a carried source: both the installed one and the carried one come back.
    retired = node->set_audio_input_source(GraphInput::none(),
                                           AudioSourceUpdate::replace(std::make_unique<ConstantSource>(0.1f)));
    EXPECT_NE(retired.previous, nullptr);
    // With no input selected there is nothing to attach the new source to, so it comes back as
    // refused, next to the one it would have replaced. Ownership of both returns to the caller.
    EXPECT_NE(retired.refused, nullptr);
    retired = node->set_audio_input_source(GraphInput::input_port(), AudioSourceUpdate::keep());
    // Keeping the current source while none is installed changes nothing, so neither pointer is
    // filled.
    EXPECT_EQ(retired.previous, nullptr);
    EXPECT_EQ(retired.refused, nullptr);
    retired = node->set_audio_input_source(GraphInput::input_port(),
                                           AudioSourceUpdate::replace(std::make_unique<ConstantSource>(0.2f)));
    retired = node->set_audio_input_source(GraphInput::input_port(), AudioSourceUpdate::clear());
    EXPECT_NE(retired.previous, nullptr);
}

TEST_F(InstrumentNodeTest, WithoutRateOrContextNothingPlaysAndTheBlockLeavesThroughTheParkingSlot) {
    submit(block_of(0, kFrames, {TimedMidiEvent::note_on(0, 60, 100, 0)}));
    // A sample rate of 0 leaves the node without a usable context, so the instrument is not called
    // at all.
    const std::vector<float> out = render(0, kFrames, 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(probe->process_calls.load(), 0u);
    // The MIDI block must still leave the node, otherwise it would remain pending and meet later
    // blocks.
    EXPECT_NE(node->take_consumed_block(), nullptr);
}

TEST_F(InstrumentNodeTest, GivenContextReachesTheInstrumentAndAFallbackOneHasNoMusicalPosition) {
    daw::transport::ProcessContext context;
    context.musical = daw::transport::ProcessContext::Musical{8.0, 8.0, std::nullopt, 4, 4};
    context.sample_position = 4800;
    context.sample_rate = kRate;
    context.frames = kFrames;
    context.playing = true;
    std::vector<float> out(kFrames * 2, 0.0f);
    DAW_EXPECT_NO_ALLOCATION(node->render_with_context(context, out));
    EXPECT_TRUE(probe->last_had_musical_position.load());
    EXPECT_EQ(probe->last_sample_position.load(), 4800u);
    EXPECT_TRUE(probe->last_playing.load());

    // The plain render call has no musical context. The node makes one from the start position and
    // the playing flag set here, and the instrument sees no musical position in it.
    node->set_transport_playing(false);
    render(9600);
    EXPECT_FALSE(probe->last_had_musical_position.load());
    EXPECT_FALSE(probe->last_playing.load());
    EXPECT_EQ(probe->last_sample_position.load(), 9600u);
}

// The node's MIDI comes its latency early: its plug-ins are told the
// position of the events they receive, a loop end crossed on the way wrapped
// back; its lead-in, which is sent its MIDI with no lead, the block's own.
TEST_F(InstrumentNodeTest, PluginsAreToldThePositionOfTheirMidiALatencyAhead) {
    make_node(480);
    // At 120 beats per minute and 48000 Hz a quarter lasts 24000 samples. The cases below use it
    // to turn sample positions into quarters.
    const double per_quarter = 60.0 * kRate / 120.0;
    struct Case {
        const char* name;
        std::optional<daw::transport::CycleRange> cycle;
        bool lead_in;
        // The position expected at the plug-in. From 4800 with a latency of 480 it is 5280. With a
        // loop from 0 to sample 5000 it passes the end by 280 and wraps to 280, while a loop that
        // is switched off leaves it at 5280.
        std::uint64_t told;
    } const cases[] = {
        {"ahead by the latency", std::nullopt, false, 5280},
        {"a loop end crossed on the way", daw::transport::CycleRange{0.0, 5000.0 / per_quarter, true}, false, 280},
        {"a loop switched off", daw::transport::CycleRange{0.0, 5000.0 / per_quarter, false}, false, 5280},
        {"the lead-in", std::nullopt, true, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        daw::transport::ProcessContext context;
        context.musical = daw::transport::ProcessContext::Musical{4800.0 / per_quarter, 0.0, c.cycle, 4, 4};
        context.sample_position = 4800;
        context.sample_rate = kRate;
        context.frames = kFrames;
        context.tempo_bpm = 120.0f;
        context.playing = true;
        std::vector<float> out(kFrames * 2, 0.0f);
        // The lead-in has a render call of its own, and that call must leave the position at 4800
        // in spite of the latency.
        if (c.lead_in) {
            DAW_EXPECT_NO_ALLOCATION(node->render_lead_in_with_context(context, out));
        } else {
            DAW_EXPECT_NO_ALLOCATION(node->render_with_context(context, out));
        }
        EXPECT_EQ(probe->last_sample_position.load(), c.told);
    }
}

// ---- No hanging notes ----

struct PathChange {
    const char* name;
    // How many pass-through processors stand in front of the instrument before notes are played.
    // Releases take another route when a chain is present, so both shapes are covered.
    std::size_t processors;
    // Changes the MIDI path between blocks; may render blocks itself.
    std::function<void(InstrumentNodeTest&, PluginInstrumentNode&)> change;
};

// The using lines make protected helpers of the base public, because the changes in the table are
// free lambdas. They get a reference to the base and cast it down, which holds because this
// fixture is the one that runs them.
class NoHangingNotesTest : public InstrumentNodeTest, public ::testing::WithParamInterface<PathChange> {
public:
    using InstrumentNodeTest::play;
    using InstrumentNodeTest::play_block;
    using InstrumentNodeTest::render;
    using InstrumentNodeTest::submit;
    std::shared_ptr<InstrumentLog>& instrument_log() { return log; }
};

MidiBlockBox panic_block(std::uint64_t start) {
    return std::make_unique<MidiEventBlock>(daw::scheduler::build_plugin_panic_block(start, kFrames, 0));
}

const PathChange kPathChanges[] = {
    {"Bypass", 0,
     [](InstrumentNodeTest& t, PluginInstrumentNode& node) {
         on_audio_thread([&] { node.set_bypassed(true); });
         // The render during bypass still has work to do: it sends the owed releases to the
         // instrument while adding no audio of its own.
         const std::vector<float> out = static_cast<NoHangingNotesTest&>(t).render(64);
         EXPECT_EQ(out[0], 0.0f) << "a bypassed node adds nothing";
         EXPECT_FALSE(node.release_pending());
         on_audio_thread([&] { node.set_bypassed(false); });
     }},
    {"ReorderProcessors", 2,
     [](InstrumentNodeTest&, PluginInstrumentNode& node) {
         // The new order lists old positions, so 1, 0 swaps the two processors.
         const std::uint8_t swapped[] = {1, 0};
         EXPECT_TRUE(on_audio_thread([&] { return node.reorder_midi_processors(swapped); }));
     }},
    {"RemoveProcessor", 2,
     [](InstrumentNodeTest&, PluginInstrumentNode& node) {
         // The removed instance is handed back to the caller, who then owns it.
         const auto removed = on_audio_thread([&] { return node.remove_midi_processor(0); });
         EXPECT_NE(removed, nullptr);
     }},
    {"BypassProcessor", 1,
     [](InstrumentNodeTest&, PluginInstrumentNode& node) {
         // Notes that went in through the processor must still end although their note-offs would
         // now bypass it.
         EXPECT_TRUE(on_audio_thread([&] { return node.set_midi_processor_bypassed(0, true); }));
     }},
    {"PanicWithoutProcessors", 0,
     [](InstrumentNodeTest& t, PluginInstrumentNode&) {
         static_cast<NoHangingNotesTest&>(t).play_block(64, panic_block(64));
     }},
    {"PanicThroughProcessor", 1,
     [](InstrumentNodeTest& t, PluginInstrumentNode&) {
         static_cast<NoHangingNotesTest&>(t).play_block(64, panic_block(64));
     }},
    {"SeekReplacesPendingMidi", 0,
     [](InstrumentNodeTest& t, PluginInstrumentNode& node) {
         // A seek drops what was scheduled for the old position and sends the panic block.
         static_cast<NoHangingNotesTest&>(t).submit(block_of(64, kFrames, {TimedMidiEvent::note_on(0, 70, 100, 3)}));
         // Key 70 is taken out before any render, so it never starts. The panic block that follows
         // has to end only what is already sounding.
         const MidiBlockBox dropped = on_audio_thread([&] { return node.take_pending_midi_block(); });
         ASSERT_NE(dropped, nullptr);
         static_cast<NoHangingNotesTest&>(t).play_block(64, panic_block(64));
     }},
    {"FailedInstrumentCall", 0,
     [](InstrumentNodeTest& t, PluginInstrumentNode& node) {
         auto& test = static_cast<NoHangingNotesTest&>(t);
         test.instrument_log()->fail_calls = 1;
         // The failed call was offered a new note; whether it sounded is unknown.
         const std::vector<float> out = test.play(64, {TimedMidiEvent::note_on(0, 67, 100, 0)});
         EXPECT_EQ(out[0], 0.0f) << "a failed call adds no audio";
         // One failed call counts as one panic. The releases stay owed, since a call that failed
         // cannot be trusted to have delivered them.
         EXPECT_EQ(node.panic_count()->load(), 1u);
         EXPECT_TRUE(node.release_pending());
     }},
    {"ThrowingInstrumentCall", 1,
     [](InstrumentNodeTest& t, PluginInstrumentNode& node) {
         auto& test = static_cast<NoHangingNotesTest&>(t);
         // A plug-in that throws is treated like one that reports a failure: the exception does
         // not reach the caller of render, the block stays silent and the panic is counted.
         test.instrument_log()->throw_calls = 1;
         const std::vector<float> out = test.play(64, {TimedMidiEvent::note_on(0, 67, 100, 0)});
         EXPECT_EQ(out[0], 0.0f);
         EXPECT_EQ(node.panic_count()->load(), 1u);
     }},
};

TEST_P(NoHangingNotesTest, EveryHeldNoteAndPedalIsReleasedBeforeTheNextNote) {
    const PathChange& path = GetParam();
    for (std::size_t i = 0; i < path.processors; ++i) {
        auto processor = midi_thru();
        ASSERT_TRUE(on_audio_thread([&] { return node->append_midi_processor(std::move(processor)); }));
    }
    render(0, kFrames); // settle the appends' resets with nothing held
    // Leaves a pedal down (controller 64 at 127) and three keys held on two channels, with no
    // note-off to follow, so whatever ends them must come from the change under test.
    play(0, {TimedMidiEvent::control_change(0, 64, 127, 0), TimedMidiEvent::note_on(0, 60, 100, 1),
             TimedMidiEvent::note_on(0, 64, 100, 2), TimedMidiEvent::note_on(3, 40, 100, 2)});
    ASSERT_EQ(sounding().total(), 3);
    ASSERT_TRUE(sounding().any_pedal());

    path.change(*this, *node);

    // The first block after the change starts a new note at offset 0.
    const std::size_t calls_before = log->calls.size();
    // The changes render at sample 64 at the latest, so 192 is behind all of them.
    submit(block_of(192, kFrames, {TimedMidiEvent::note_on(0, 72, 100, 0)}));
    render(192);
    retire_consumed();
    ASSERT_GT(log->calls.size(), calls_before);
    const auto call = log->last_call();
    ASSERT_FALSE(call.empty());
    // The new note must be the last event of the call. Since it sits at offset 0, a release after
    // it could cut it off.
    EXPECT_TRUE(call.back().is_note_on()) << "releases come before the new note at the same instant";
    EXPECT_EQ(call.back().data1, 72);

    const SoundingModel model = sounding();
    EXPECT_EQ(model.total(), 1) << "only the new note sounds";
    EXPECT_EQ(model.notes[0][72], 1);
    EXPECT_FALSE(model.any_pedal());
    // The node's own record of held notes has to agree with what the log shows, as later releases
    // are derived from it.
    EXPECT_EQ(node->instrument_notes().notes[0][72], 1);
    EXPECT_FALSE(node->release_pending());
}

// Each case takes its name from the table, so these names must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(PathChanges, NoHangingNotesTest, ::testing::ValuesIn(kPathChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstrumentNodeTest, PanicSparesNotesTheUserStillHoldsOnTheLiveInput) {
    play(0, {TimedMidiEvent::note_on(0, 60, 100, 0)});
    live({TimedMidiEvent::note_on(0, 64, 100, 0)});
    render(64);
    submit(panic_block(128));
    render(128);
    const auto call = log->last_call();
    // The panic block covers all keys, yet just the one playback note is released. The live key 64
    // is spared although it lies on the same channel.
    ASSERT_EQ(call.size(), 1u);
    EXPECT_EQ(call[0], TimedMidiEvent::note_off(0, 60, 0, 0));
    EXPECT_EQ(sounding().notes[0][64], 1) << "the held live key keeps sounding";
}

TEST_F(InstrumentNodeTest, BlocksSubmittedRightBehindAPanicPlayAfterItsReleases) {
    // A seek sends the panic and, before the next block, the notes of the new
    // position; they must not be crowded out by the panic's 2048 note-offs.
    play(0, {TimedMidiEvent::note_on(0, 60, 100, 0)});
    submit(panic_block(64));
    // Submitted before the panic has been rendered, so both blocks wait at the same time. The
    // window of 256 frames reaches past the next render.
    submit(block_of(64, 256, {TimedMidiEvent::note_on(0, 62, 90, 0), TimedMidiEvent::note_on(0, 64, 90, 70)}));
    render(64);
    auto call = log->last_call();
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0], TimedMidiEvent::note_off(0, 60, 0, 0));
    EXPECT_EQ(call[1], TimedMidiEvent::note_on(0, 62, 90, 0));
    render(128);
    call = log->last_call();
    ASSERT_EQ(call.size(), 1u);
    // Offset 70 from sample 64 is sample 134, which is 6 frames into the block that starts at 128.
    EXPECT_EQ(call[0], TimedMidiEvent::note_on(0, 64, 90, 6));
    EXPECT_EQ(sounding().total(), 2);
}

TEST_F(InstrumentNodeTest, PanicReleasesOnlyThePlaybackShareOfAKeyHeldTwice) {
    play(0, {TimedMidiEvent::note_on(0, 64, 100, 0)});
    // Key 64 now has two note-ons, one from playback and one from the live input, and the node
    // counts them apart. The panic takes away one of the two, which leaves a count of 1.
    live({TimedMidiEvent::note_on(0, 64, 100, 0)});
    render(64);
    submit(panic_block(128));
    render(128);
    ASSERT_EQ(log->last_call().size(), 1u);
    EXPECT_EQ(sounding().notes[0][64], 1);
}

TEST_F(InstrumentNodeTest, PanicThroughAProcessorReleasesEveryHeldNoteAheadOfTheChainOutput) {
    ASSERT_TRUE(node->append_midi_processor(midi_thru()));
    // Renders once with nothing held, so that the reset caused by the new processor is over before
    // the notes start.
    render(0);
    play(64, {TimedMidiEvent::note_on(0, 60, 100, 0)});
    live({TimedMidiEvent::note_on(0, 64, 100, 0)});
    render(128);
    submit(panic_block(192));
    live({TimedMidiEvent::note_on(0, 67, 100, 0)});
    render(192);
    // The node's direct releases come first; the chain's own releases and the
    // new note follow as its output.
    const auto call = log->last_call();
    ASSERT_GE(call.size(), 3u);
    EXPECT_EQ(call[0], TimedMidiEvent::note_off(0, 60, 0, 0));
    // With a processor in the path the live key is released too, unlike in a node without
    // processors, where the panic spares it.
    EXPECT_EQ(call[1], TimedMidiEvent::note_off(0, 64, 0, 0));
    EXPECT_EQ(call.back(), TimedMidiEvent::note_on(0, 67, 100, 0));
    for (std::size_t i = 0; i + 1 < call.size(); ++i) EXPECT_TRUE(call[i].is_note_off());
    // Only key 67 remains. It was played live in the same block as the panic and comes after the
    // releases.
    EXPECT_EQ(sounding().total(), 1);
}

// A project edit while playing: a new schedule takes over, and the notes the
// old one left sounding without their note-offs must end at once, while those
// the new one still ends keep sounding, and a note-off the new one brings for
// a note that never started stays away.
TEST_F(InstrumentNodeTest, SettlingReleasesTheNotesTheNewScheduleNoLongerEndsAndDropsNoteOffsOfUnstartedOnes) {
    play(0, {TimedMidiEvent::note_on(0, 60, 100, 0), TimedMidiEvent::note_on(0, 62, 100, 1),
             TimedMidiEvent::note_on(0, 64, 100, 2)});
    live({TimedMidiEvent::note_on(0, 67, 100, 0)});
    render(64);
    // The new schedule ends 62 (held across) and brings 72 held across too,
    // which never sounded; 60 and 64 were moved or deleted.
    const MidiBlockBox held = block_of(128, 1, {TimedMidiEvent::note_on(0, 62, 1, 0), TimedMidiEvent::note_on(0, 72, 1, 0)});
    // The note-ons in this block are a list of keys whose note-offs the new schedule will still
    // bring; they are not played. Sounding playback notes missing from the list, here 60 and 64,
    // are released, and the live key 67 is left out of the matter.
    on_audio_thread([&] { node->settle_scheduled_notes(*held); });
    play(128, {TimedMidiEvent::note_on(0, 64, 90, 5)});
    auto call = log->last_call();
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(call[0], TimedMidiEvent::note_off(0, 60, 0, 0));
    EXPECT_EQ(call[1], TimedMidiEvent::note_off(0, 64, 0, 0));
    // The release at offset 0 and the new strike at 5 belong to the same key, so the order decides
    // whether the new note survives.
    EXPECT_EQ(call[2], TimedMidiEvent::note_on(0, 64, 90, 5)) << "struck anew by the new schedule";

    play(192, {TimedMidiEvent::note_off(0, 72, 0, 3), TimedMidiEvent::note_off(0, 62, 0, 4),
               TimedMidiEvent::note_off(0, 64, 0, 5)});
    call = log->last_call();
    // Three note-offs went in and two come out. The one for 72 is swallowed because that key was
    // listed as held but never sounded.
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0], TimedMidiEvent::note_off(0, 62, 0, 4));
    EXPECT_EQ(call[1], TimedMidiEvent::note_off(0, 64, 0, 5));
    EXPECT_EQ(sounding().total(), 1) << "only the key held on the live input sounds";
    EXPECT_EQ(sounding().notes[0][67], 1);

    // Only the first note-off of an unstarted key is dropped; a note struck
    // after the settle ends as usual.
    play(256, {TimedMidiEvent::note_on(0, 62, 100, 0)});
    // Key 62 is sounding and listed, so it stays. Key 72 is listed but silent, so a note-off for
    // it is expected to be dropped again.
    on_audio_thread([&] { node->settle_scheduled_notes(*held); });
    play(320, {TimedMidiEvent::note_on(0, 72, 100, 0), TimedMidiEvent::note_off(0, 72, 0, 1),
               TimedMidiEvent::note_off(0, 62, 0, 2)});
    call = log->last_call();
    // Here 72 is struck before its note-off arrives, which cancels the pending drop, so all three
    // events reach the instrument.
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(sounding().total(), 1);
}

TEST_F(InstrumentNodeTest, SettlingThroughAProcessorReleasesTheKeysAheadOfTheChain) {
    // The processor shifts keys up by 12, so key 60 sounds as 72 at the instrument.
    ASSERT_TRUE(node->append_midi_processor(midi_thru(12)));
    render(0);
    play(64, {TimedMidiEvent::note_on(0, 60, 100, 0)});
    // An empty list means the new schedule ends none of the sounding notes, so all playback notes
    // have to be released.
    const MidiBlockBox nothing_held = block_of(128, 1, {});
    on_audio_thread([&] { node->settle_scheduled_notes(*nothing_held); });
    render(128);
    const auto call = log->last_call();
    ASSERT_EQ(call.size(), 1u);
    // The release goes through the processor for key 60 and comes out as 72. Sent past the
    // processor it would name a key that is not sounding.
    EXPECT_EQ(call[0], TimedMidiEvent::note_off(0, 72, 0, 0)) << "the processor moves the release as it moved the note";
    EXPECT_EQ(sounding().total(), 0);
}

TEST_F(InstrumentNodeTest, TooManyOwedNotesFallBackToControllersOnEveryChannel) {
    // 3 x 1500 note-ons leave 4500 held notes, more than fit as single note-offs.
    for (std::uint64_t b = 0; b < 3; ++b) {
        std::vector<TimedMidiEvent> ons;
        for (int i = 0; i < 1500; ++i) {
            // Channel and key repeat together every 128 steps, so only 128 distinct pairs occur
            // and each is struck many times. The node counts strikes, not keys, which is how 4500
            // notes can be owed.
            ons.push_back(TimedMidiEvent::note_on(static_cast<std::uint8_t>(i % 16), static_cast<std::uint8_t>(i % 128), 100, 0));
        }
        play(b * kFrames, std::move(ons));
    }
    // Bypassing makes the node owe a release for everything at once, and the next render has to
    // deliver it.
    on_audio_thread([&] { node->set_bypassed(true); });
    render(192);
    const auto call = log->last_call();
    // In MIDI these are the sustain pedal, all notes off and all sound off. Three controllers on
    // 16 channels give the 48 events expected below, grouped by channel and in this order.
    constexpr std::uint8_t kControllers[] = {64, 123, 120};
    ASSERT_EQ(call.size(), 48u);
    for (std::size_t channel = 0; channel < 16; ++channel) {
        for (std::size_t k = 0; k < 3; ++k) {
            const TimedMidiEvent& e = call[channel * 3 + k];
            EXPECT_EQ(e.kind, MidiEventKind::ControlChange);
            EXPECT_EQ(e.channel, channel);
            EXPECT_EQ(e.data1, kControllers[k]);
        }
    }
    // The controllers settle the whole debt, so the record of held notes must be empty as well.
    EXPECT_TRUE(node->instrument_notes().empty());
    EXPECT_FALSE(node->release_pending());
}

TEST_F(InstrumentNodeTest, BypassFlushThatFailsIsRetriedAndCounted) {
    play(0, {TimedMidiEvent::note_on(0, 60, 100, 0)});
    on_audio_thread([&] { node->set_bypassed(true); });
    // Armed after the note has started, so the call that fails is the one carrying the releases.
    log->fail_calls = 1;
    render(64);
    EXPECT_EQ(node->panic_count()->load(), 1u);
    EXPECT_TRUE(node->release_pending());
    // The owed release is sent again with the next block and succeeds this time, which clears the
    // pending flag.
    render(128);
    EXPECT_FALSE(node->release_pending());
    EXPECT_EQ(sounding().total(), 0);
}

// ---- Slots, latency, hand-over, teardown ----

TEST_F(InstrumentNodeTest, MidiProcessorSlotRules) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(node->append_midi_processor(midi_thru()));
    // A placeholder can be appended only at the end. With two slots in place index 3 would leave a
    // gap and is refused, while index 2 fits.
    EXPECT_FALSE(on_audio_thread([&] { return node->append_missing_midi_processor(3); }));
    EXPECT_TRUE(on_audio_thread([&] { return node->append_missing_midi_processor(2); }));
    EXPECT_EQ(node->midi_processor_mut(2), nullptr) << "a placeholder holds no instance";
    EXPECT_FALSE(on_audio_thread([&] { return node->set_midi_processor_bypassed(0, false); })) << "no change";
    // Index 16 is beyond the 16 slots a node can have, and the call answers false.
    EXPECT_FALSE(on_audio_thread([&] { return node->set_midi_processor_bypassed(16, true); }));
    // The list has the right length for three slots but names 0 twice and leaves out 2, so it is
    // not a valid order and is refused.
    const std::uint8_t bad[] = {0, 0, 1};
    EXPECT_FALSE(on_audio_thread([&] { return node->reorder_midi_processors(bad); }));
    while (node->midi_processor_count() < 16) ASSERT_TRUE(node->append_midi_processor(midi_thru()));
    auto extra = midi_thru();
    // The seventeenth processor finds no slot. The error carries the instance, so ownership
    // returns to the caller and nothing is destroyed on the audio thread.
    auto full = on_audio_thread([&] { return node->append_midi_processor(std::move(extra)); });
    ASSERT_FALSE(full);
    EXPECT_NE(full.error(), nullptr) << "the instance comes back unchanged";
}

TEST_F(InstrumentNodeTest, TotalLatencyCountsRunningPluginsAndIsZeroWhileBypassed) {
    make_node(10);
    ASSERT_TRUE(node->append_midi_processor(midi_thru(0, 5)));
    ASSERT_TRUE(node->append_midi_processor(midi_thru(0, 100)));
    FakePlugin::Options effect;
    effect.latency_samples = 7;
    node->append_effect(FakePlugin::make(std::move(effect)));
    // The sum is 10 for the instrument, 5 and 100 for the processors and 7 for the effect.
    EXPECT_EQ(node->total_latency_samples(), 122u);
    ASSERT_TRUE(node->set_midi_processor_bypassed(1, true));
    // The bypassed processor takes its 100 samples out of the sum: 122 - 100 = 22.
    EXPECT_EQ(node->total_latency_samples(), 22u);
    ASSERT_TRUE(node->detach_midi_processor_for_control(0, 1));
    EXPECT_EQ(node->total_latency_samples(), 22u) << "a lent processor runs on";
    node->end_midi_processor_lend(1);
    // Ending the lend silences the processor, so its 5 samples drop out: 22 - 5 = 17.
    EXPECT_EQ(node->total_latency_samples(), 17u) << "one whose lend ended does not";
    node->set_bypassed(true);
    EXPECT_EQ(node->total_latency_samples(), 0u);

    FakePlugin::Options huge;
    huge.latency_samples = 4294967295u;
    node->set_bypassed(false);
    node->append_effect(FakePlugin::make(std::move(huge)));
    // Adding the largest 32-bit value to the rest would wrap around to a small number. The sum
    // stops at the maximum instead.
    EXPECT_EQ(node->total_latency_samples(), 4294967295u);
}

TEST_F(InstrumentNodeTest, InstrumentHandOverChecksTheToken) {
    auto lent = on_audio_thread([&] { return node->detach_instrument_for_control(7); });
    ASSERT_TRUE(lent);
    // While lent under token 7, the instrument cannot be lent again, whichever token asks.
    EXPECT_EQ(on_audio_thread([&] { return node->detach_instrument_for_control(8); }).error(), ControlSlotRefusal::Busy);
    submit(block_of(0, kFrames, {TimedMidiEvent::note_on(0, 60, 100, 0)}));
    EXPECT_EQ(render(0)[0], kInstrumentLevel) << "a lent instrument plays on";
    EXPECT_EQ(log->last_call().size(), 1u) << "and gets its notes";

    auto stale = on_audio_thread([&] { return node->restore_instrument_from_control(8, std::move(*lent)); });
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().reason, ControlSlotRefusal::Stale);
    // The refused restore gives the instance back inside the error, so it is not lost and can be
    // offered again with the right token.
    ASSERT_NE(stale.error().instance, nullptr);
    node->end_instrument_lend(8); // another token: nothing
    EXPECT_EQ(render(64)[0], kInstrumentLevel) << "a stale restore changes nothing";

    node->end_instrument_lend(7);
    EXPECT_EQ(render(128)[0], 0.0f) << "silent once its lend ended";
    // The slot still accepts the return under token 7 after the lend has ended, and the instrument
    // sounds again in the next block.
    ASSERT_TRUE(on_audio_thread(
        [&] { return node->restore_instrument_from_control(7, std::move(stale.error().instance)); }));
    EXPECT_EQ(render(192)[0], kInstrumentLevel);
}

TEST_F(InstrumentNodeTest, DestroyPluginsReachesEveryPluginOnce) {
    auto thru = midi_thru();
    auto thru_probe = thru->probe();
    ASSERT_TRUE(node->append_midi_processor(std::move(thru)));
    auto effect = FakePlugin::make();
    auto effect_probe = effect->probe();
    node->append_effect(std::move(effect));
    // Reclaiming, explicit destruction and the node's destructor run one after the other. Each
    // plug-in must still see a single destroy call, in whichever slot kind it sits.
    node->reclaim_on_control_thread();
    node->destroy_plugins();
    node.reset();
    EXPECT_EQ(probe->destroy_calls.load(), 1u);
    EXPECT_EQ(thru_probe->destroy_calls.load(), 1u);
    EXPECT_EQ(effect_probe->destroy_calls.load(), 1u);
}

TEST(InstrumentNodeIdentity, IsAMainThreadSourceFoundByTypeTest) {
    PluginInstrumentNode node(FakePlugin::make(), 64, "Lead");
    // The queries go through the base type, as code that knows nothing but audio sources would
    // make them.
    daw::audio_api::AudioSource& source = node;
    EXPECT_EQ(source.debug_label(), "Lead");
    EXPECT_TRUE(source.needs_main_thread_reclaim());
    // The type test has to lead back to the same object, because callers change the node through
    // the pointer they get.
    EXPECT_EQ(dynamic_cast<PluginInstrumentNode*>(source.as_any_mut()), &node);
    EXPECT_EQ(source.latency_samples(), 0u);
}

} // namespace
