// The instrument side of playback against a recording engine: scheduled
// blocks, panics, live input, the per-block dispatch with
// its automation, and the master commands automation turns into.

#include "session_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/automation_commands.hpp"
#include "korvanel/playback/dispatch_lead.hpp"

#include "daw/engine/track_input_source_id.hpp"
#include "daw/scheduler/automation_scheduler.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::playback {
namespace {

using namespace testing;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::core::AudioSourceId;
using MC = MasterCommand;

// Notes at beat 0.5 (sample 12000) and 1.0 (24000) on "i1"; "i2" has none.
project::Project two_instruments() {
    ProjectBuilder builder;
    // At 48000 Hz a beat is 24000 samples here, so note 60 ends at beat 0.75 (sample 18000) and
    // note 67 sounds from beat 1 to beat 5. The velocity 200 is out of MIDI range on purpose, to
    // exercise the limit of 127.
    builder.track(instrument_track("i1", {clip(0.0, 8.0, {note(0.5, 0.25, 60, 90), note(1.0, 4.0, 67, 200)})},
                                   "synth-1"))
        .track(instrument_track("i2", {}, "synth-2"));
    return builder.build();
}

// Compiles a project at 48000 Hz and installs the snapshot in a bare runtime, without a session
// around it. Tests therefore pass the epoch, window start and frame count themselves.
struct RuntimeRig {
    InstrumentPlaybackRuntime runtime;
    RecordingEngine engine;
    DispatchBacklog backlog;
    daw::scheduler::NoDelayCompensation no_delay;

    explicit RuntimeRig(const project::Project& project = two_instruments(), double beat = 0.0) {
        runtime.rebuild_from_snapshot(PlaybackCompiler::compile_runtime_snapshot(project, 48000), beat);
    }
    // The lookup result is dereferenced unchecked, so the track must be an instrument track of the
    // installed project.
    AudioSourceId source(std::string_view track) const { return runtime.instrument_sources().find(track)->second; }
};

TEST(InstrumentPlaybackRuntime, DispatchSendsOneBlockPerNodeWithEventsInTheWindow) {
    RuntimeRig rig;
    // The window covers samples 11776 up to but not including 12288. Note 60 starts at 12000,
    // which gives the frame offset 12000 - 11776 = 224.
    rig.runtime.dispatch_midi(rig.engine, rig.backlog, 7, rig.no_delay, std::nullopt, 11776, 512);
    const auto blocks = rig.engine.sent<MC::SubmitInstrumentMidiBlock>();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->id, rig.source("i1"));
    EXPECT_EQ(blocks[0]->block->midi_epoch(), 7u);
    EXPECT_EQ(blocks[0]->block->window_start(), 11776u);
    ASSERT_EQ(blocks[0]->block->size(), 1u);
    EXPECT_EQ(blocks[0]->block->events()[0], TimedMidiEvent::note_on(0, 60, 90, 224));
    // "i2" has nothing in the window and gets no block at all, not an empty one.
    EXPECT_EQ(rig.engine.commands.size(), 1u);

    // The next window carries the note-off; the velocity above 127 plays as 127.
    rig.engine.commands.clear();
    // This window starts exactly where the last one ended and runs from 12288 to 24576. It takes
    // in the end of note 60 at 18000 and the start of note 67 at 24000, in that order; the end of
    // 67 at beat 5 lies far outside.
    rig.runtime.dispatch_midi(rig.engine, rig.backlog, 7, rig.no_delay, std::nullopt, 11776 + 512, 12288);
    const auto next = rig.engine.sent<MC::SubmitInstrumentMidiBlock>();
    ASSERT_EQ(next.size(), 1u);
    ASSERT_EQ(next[0]->block->size(), 2u);
    EXPECT_EQ(next[0]->block->events()[0].kind, MidiEventKind::NoteOff);
    EXPECT_EQ(next[0]->block->events()[1], TimedMidiEvent::note_on(0, 67, 127, 24000 - 12288));
}

TEST(InstrumentPlaybackRuntime, PanicReplacesWhatEveryNodeHasPending) {
    RuntimeRig rig;
    // Unlike a normal dispatch, a panic reaches each instrument node whether or not it has notes,
    // so "i2" gets a block too.
    rig.runtime.dispatch_plugin_panic(rig.engine, rig.backlog, 3, 4800, 256);
    const auto blocks = rig.engine.sent<MC::ReplaceInstrumentMidiBlock>();
    ASSERT_EQ(blocks.size(), 2u);
    for (const auto* panic : blocks) {
        EXPECT_EQ(panic->block->midi_epoch(), 3u);
        EXPECT_EQ(panic->block->window_start(), 4800u);
        // One note-off for each of 128 keys on 16 channels makes 2048 events, so the block needs
        // room for that many whatever was really sounding.
        EXPECT_EQ(panic->block->size(), 16u * 128u);
        EXPECT_TRUE(std::ranges::all_of(panic->block->events(),
                                        [](const TimedMidiEvent& e) { return e.kind == MidiEventKind::NoteOff; }));
    }
    // Two blocks for the same node would pass the checks above, so the ids are compared as well.
    // Which node comes first is left open.
    EXPECT_NE(blocks[0]->id, blocks[1]->id);
}

TEST(InstrumentPlaybackRuntime, AProjectWithoutInstrumentsSendsNothing) {
    ProjectBuilder builder;
    builder.track(midi_track("m", {clip(0.0, 4.0, {note(0.0, 1.0)})})).track(audio_track("a"));
    RuntimeRig rig(builder.build());
    // The window spans two beats and includes the MIDI track's note at beat 0. That note must not
    // reach the engine, because only instrument tracks own a node here.
    rig.runtime.dispatch_midi(rig.engine, rig.backlog, 1, rig.no_delay, std::nullopt, 0, 48000);
    rig.runtime.dispatch_plugin_panic(rig.engine, rig.backlog, 1, 0, 512);
    EXPECT_TRUE(rig.engine.commands.empty());
}

TEST(InstrumentPlaybackRuntime, ARebuildWhileSoundingSettlesEachNodeAtTheNextFlushWithTheKeysTheNewScheduleHolds) {
    // At beat 2 (sample 48000) the long note 67 (1 ... 5) sounds on "i1"; the
    // settle names the sounding keys the new schedule ends, and the rest end now.
    struct Case {
        const char* name;
        double long_note_start; // in the new project
        bool held;              // the new schedule still holds 67 across beat 2
    };
    // A note of four beats starting at beat 1 spans beat 2 and is held. Starting at beat 6 it lies
    // wholly after the position, so the key that was sounding has no note left to end it and must
    // be ended by the settle.
    for (const Case c : {Case{"unchanged", 1.0, true}, Case{"moved past the position", 6.0, false}}) {
        SCOPED_TRACE(c.name);
        RuntimeRig rig;
        // Stands for the keys that sounded before the rebuild, as channel and key per track. It is
        // passed in explicitly, since by the time of the settle the runtime already has the new
        // schedule.
        InstrumentPlaybackRuntime::SoundingKeys before;
        before["i1"].insert({0, 67});

        ProjectBuilder builder;
        builder.track(instrument_track("i1", {clip(0.0, 8.0, {note(c.long_note_start, 4.0, 67)})}, "synth-1"))
            .track(instrument_track("i2", {}, "synth-2"));
        rig.runtime.rebuild_from_snapshot(PlaybackCompiler::compile_runtime_snapshot(builder.build(), 48000), 2.0);
        rig.engine.commands.clear();
        // The order matters: the rebuild comes first, so that the old sounding keys can be
        // compared with the new schedule, and the result waits in the backlog until it is flushed.
        rig.runtime.settle_after_rebuild(before, rig.backlog, 3, 48000);
        // Nothing goes before the flush that follows the new epoch's intent.
        EXPECT_TRUE(rig.engine.commands.empty());
        rig.backlog.flush(rig.engine, 3, 48000, 256);
        const auto settles = rig.engine.sent<MC::SettleInstrumentNotes>();
        ASSERT_EQ(settles.size(), 2u); // every node, an empty block where nothing is held
        for (const auto* settle : settles) {
            EXPECT_EQ(settle->held->midi_epoch(), 3u);
            const bool keys = settle->id == rig.source("i1") && c.held;
            ASSERT_EQ(settle->held->size(), keys ? 1u : 0u);
            if (keys) {
                EXPECT_EQ(settle->held->events()[0].data1, 67);
            }
        }
        // Keys carried across the rebuild go out as a settle and must not be counted as notes that
        // missed their time.
        EXPECT_EQ(rig.backlog.late_notes(), 0u);
        // A held note sounds on in the scheduler, so a loop wrap or stop still ends it; a dropped one does not.
        const daw::scheduler::ChannelKeySet* sounding = rig.runtime.scheduler().sounding_keys("i1");
        // The set must exist even when no key sounds on the track, hence the separate null check
        // before the lookup.
        ASSERT_NE(sounding, nullptr);
        EXPECT_EQ(sounding->contains({0, 67}), c.held);
    }
}

TEST(InstrumentPlaybackRuntime, LiveEventsGoOneABlock) {
    RuntimeRig rig;
    // The second event's offset, 900, exceeds the frame counts used below, so each case has to
    // limit it.
    const std::vector<LiveInstrumentEvent> events = {
        {rig.source("i1"), TimedMidiEvent::note_on(0, 60, 100, 0)},
        {rig.source("i2"), TimedMidiEvent::note_off(0, 62, 0, 900)}, // beyond the window: its last frame
    };
    struct Case {
        std::uint64_t start;
        std::uint32_t frames;
        std::uint64_t window_start;
        std::uint32_t window_frames;
    };
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    // Zero frames are widened to one, so that an event still has a frame to land on. With the
    // start at the largest 64-bit value, the window is moved back by 512, because start plus
    // frames would otherwise wrap round to a small number.
    for (const Case c : {Case{1000, 512, 1000, 512}, Case{1000, 0, 1000, 1}, Case{kLast, 512, kLast - 512, 512}}) {
        SCOPED_TRACE(c.start);
        rig.engine.commands.clear();
        rig.runtime.dispatch_live_midi(rig.engine, rig.backlog, 9, events, c.start, c.frames);
        const auto blocks = rig.engine.sent<MC::EnqueueLiveMidiBlock>();
        ASSERT_EQ(blocks.size(), 2u);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Blocks come out in the order of the input events, one event in each, which lets the
            // index pair them up.
            EXPECT_EQ(blocks[i]->id, events[i].source);
            EXPECT_EQ(blocks[i]->block->capacity(), kLiveMidiBlockCapacity);
            EXPECT_EQ(blocks[i]->block->window_start(), c.window_start);
            EXPECT_EQ(blocks[i]->block->frame_count(), c.window_frames);
            EXPECT_EQ(blocks[i]->block->midi_epoch(), 9u);
            ASSERT_EQ(blocks[i]->block->size(), 1u);
        }
        EXPECT_EQ(blocks[0]->block->events()[0], events[0].event);
        // The offset 900 becomes 511 in a window of 512 frames and 0 in the window of one frame.
        // The event is delayed less than asked, but not lost.
        EXPECT_EQ(blocks[1]->block->events()[0].frame_offset, c.window_frames - 1);
    }
}

TEST(PlaybackRuntimeState, ScratchListsAreReservedOnce) {
    PlaybackRuntimeState state;
    EXPECT_EQ(state.automation_scratch.limit(), kAutomationScratchEvents);
    // The capacity may exceed the limit, since a vector may reserve more than it was asked for.
    // What counts is that filling the list up to its limit needs no further allocation.
    EXPECT_GE(state.automation_scratch.items().capacity(), kAutomationScratchEvents);
    EXPECT_TRUE(state.audio_intents.empty());
    EXPECT_FALSE(state.intents.plugin_panic_requested);
    EXPECT_FALSE(state.intents.instrument_midi_dispatch_requested);
    EXPECT_EQ(state.pending_process_timeline, nullptr);
}

TEST(InstrumentDispatch, WindowsRunAheadOfTheClockAndFollowOnWithoutOverlap) {
    const std::uint64_t lead = dispatch_lead_frames(48000, 256);
    // Room for a worker cycle that wakes a whole period late, plus the block
    // the device is rendering.
    EXPECT_GE(lead, 2 * 768u + 256u);
    ASSERT_EQ(lead % 8, 0u); // so that the note below lies on a whole sample
    ProjectBuilder builder;
    // Notes at samples 0 (to 960) and 352 past the first window.
    const double second = static_cast<double>(lead + 352) / 24000.0;
    builder.track(instrument_track("i1", {clip(0.0, 8.0, {note(0.0, 0.04), note(second, 1.0)})}, "synth-1"))
        .track(audio_track("a"))
        .automation_clip("a", automation(target("a", "pan"), 0.0, 4.0, {point(0.0, 0.0), point(4.0, 1.0)}));
    PlaybackSessionState session;
    install(session, builder.build(), 16.0);
    RecordingEngine engine(256);

    // With the first argument false, nothing goes out and no part of the schedule is used up: the
    // call after it still begins at sample 0.
    session.apply_requested_instrument_midi_dispatch(false, engine);
    EXPECT_TRUE(engine.commands.empty());

    session.apply_requested_instrument_midi_dispatch(true, engine);
    const auto blocks = engine.sent<MC::SubmitInstrumentMidiBlock>();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->block->window_start(), 0u);
    EXPECT_EQ(blocks[0]->block->frame_count(), lead);
    // These are the start and the end of the first note, 0.04 beats being 960 samples. The second
    // note starts at lead + 352 and has to wait for a later window.
    ASSERT_EQ(blocks[0]->block->size(), 2u);
    EXPECT_EQ(blocks[0]->block->events()[0].frame_offset, 0u);
    EXPECT_EQ(blocks[0]->block->events()[1].frame_offset, 960u);

    // The window's automation goes in one command, on absolute samples.
    const auto scheduled = engine.sent<MC::ScheduleAutomation>();
    ASSERT_EQ(scheduled.size(), 1u);
    const auto& changes = scheduled[0]->changes;
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().sample, 0u);
    const auto* first = std::get_if<MC::SetTrackOwnerPanAt>(&changes.front().change);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->track_id, "a");
    // The clip's normalized value 0 is the far left, -1, on the pan scale.
    EXPECT_FLOAT_EQ(first->pan, -1.0F);
    EXPECT_TRUE(std::ranges::is_sorted(changes, {}, &MC::TimedAutomationChange::sample));
    // The window's end is exclusive: a change exactly at the lead belongs to the next window, or
    // it would be sent twice.
    EXPECT_LT(changes.back().sample, lead);
    EXPECT_EQ(engine.commands.size(), 2u);

    // The clock has not moved: everything up to the lead is out already.
    engine.commands.clear();
    session.apply_requested_instrument_midi_dispatch(true, engine);
    EXPECT_TRUE(engine.commands.empty());

    // Once it has, the next window starts where the last one ended.
    session.transport.transport().position_beats = 1000.0 / 24000.0;
    session.apply_requested_instrument_midi_dispatch(true, engine);
    const auto next = engine.sent<MC::SubmitInstrumentMidiBlock>();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0]->block->window_start(), lead);
    EXPECT_EQ(next[0]->block->frame_count(), 1000u);
    ASSERT_EQ(next[0]->block->size(), 1u);
    EXPECT_EQ(next[0]->block->events()[0].frame_offset, 352u);
    const auto later = engine.sent<MC::ScheduleAutomation>();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_GE(later[0]->changes.front().sample, lead);
}

TEST(InstrumentDispatch, AWindowAcrossTheLoopEndRunsOnIntoTheNextPass) {
    // A loop over the first beat, 100 samples before its end: the window goes
    // on from the loop start at the loop end's schedule position, for the
    // notes (the one at beat 1 lies past the loop and never plays) and the
    // automation alike.
    ProjectBuilder builder;
    builder.track(instrument_track("i1", {clip(0.0, 8.0, {note(0.0, 0.5), note(1.0, 1.0)})}, "synth-1"))
        .track(audio_track("a"))
        .automation_clip("a", automation(target("a", "pan"), 0.0, 4.0, {point(0.0, 0.0), point(4.0, 1.0)}));
    PlaybackSessionState session;
    install(session, builder.build(), 16.0);
    session.transport.set_loop_range(true, 0.0, 1.0);
    session.transport.transport().position_beats = 23900.0 / 24000.0;
    // The transport position was assigned directly, so both schedulers are moved to the same
    // sample, 23900, by hand. Left at the start, they would not agree with the window about to be
    // dispatched.
    session.runtime.instrument_runtime.scheduler().reposition_cursors(23900, true);
    session.runtime.automation_scheduler.seek_sample(23900);
    RecordingEngine engine(256);
    session.apply_requested_instrument_midi_dispatch(true, engine);

    const auto blocks = engine.sent<MC::SubmitInstrumentMidiBlock>();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->block->window_start(), 23900u);
    // The repeated note at beat 0 and the note at beat 1 would both fall on sample 24000, at
    // offset 100. The count of one is therefore what shows that the note past the loop is left
    // out.
    ASSERT_EQ(blocks[0]->block->size(), 1u);
    EXPECT_TRUE(blocks[0]->block->events()[0].is_note_on());
    EXPECT_EQ(blocks[0]->block->events()[0].frame_offset, 100u) << "the loop start's note on the wrap's sample";
    const auto scheduled = engine.sent<MC::ScheduleAutomation>();
    ASSERT_FALSE(scheduled.empty());
    std::vector<MC::TimedAutomationChange> changes;
    // The window's automation may be spread over several commands, so their changes are joined in
    // sending order. The sort check then also covers the step from one command to the next.
    for (const auto* command : scheduled) changes.insert(changes.end(), command->changes.begin(), command->changes.end());
    EXPECT_TRUE(std::ranges::is_sorted(changes, {}, &MC::TimedAutomationChange::sample));
    // Samples go on counting up across the wrap while the automation is read from the loop start
    // again. A read that ran on past beat 1 would land between the clip's two points, not on the
    // first point's pan of -1.
    const auto at_wrap = std::ranges::find(changes, 24000u, &MC::TimedAutomationChange::sample);
    ASSERT_NE(at_wrap, changes.end());
    EXPECT_FLOAT_EQ(std::get<MC::SetTrackOwnerPanAt>(at_wrap->change).pan, -1.0F) << "the loop start's value";
    // After one pass the shift equals the loop's length: timeline sample 0 plus 24000 is schedule
    // position 24000, which keeps positions increasing although the timeline jumps back.
    EXPECT_EQ(session.runtime.dispatch_shift, 24000u);
}

TEST(AutomationCommand, TargetsAddressTrackOrNode) {
    const AudioSourceId node{42};
    // The same target type yields two kinds of command. If its source is the track's own input id,
    // the track is addressed by name; any other source, such as 42, is addressed as a node by id.
    const AudioSourceId track_input = daw::engine::track_input_source_id("t");
    namespace target = daw::scheduler::automation_target;

    const MC gain_track = automation_command(target::TrackGain{track_input, "t"}, 1.0F, 12);
    const auto* owner_gain = std::get_if<MC::SetTrackOwnerGainDbAt>(&gain_track.value);
    ASSERT_NE(owner_gain, nullptr);
    EXPECT_EQ(owner_gain->track_id, "t");
    // The last argument arrives unchanged as the offset within the block.
    EXPECT_EQ(owner_gain->sample_offset, 12u);
    EXPECT_FLOAT_EQ(owner_gain->gain_db, daw::scheduler::automation_gain_db(1.0F));

    const MC gain_node = automation_command(target::TrackGain{node, "t"}, 0.5F, 3);
    const auto* node_gain = std::get_if<MC::SetTrackGainDbAt>(&gain_node.value);
    ASSERT_NE(node_gain, nullptr);
    EXPECT_EQ(node_gain->id, node);

    const MC pan_track = automation_command(target::TrackPan{track_input, "t"}, 1.0F, 0);
    ASSERT_TRUE(std::holds_alternative<MC::SetTrackOwnerPanAt>(pan_track.value));
    // Normalized pan 1.0 becomes 1.0 and 0.5 becomes the centre, 0.0, for track and node alike.
    EXPECT_FLOAT_EQ(std::get<MC::SetTrackOwnerPanAt>(pan_track.value).pan, 1.0F);
    const MC pan_node = automation_command(target::TrackPan{node, "t"}, 0.5F, 0);
    ASSERT_TRUE(std::holds_alternative<MC::SetTrackPanAt>(pan_node.value));
    EXPECT_FLOAT_EQ(std::get<MC::SetTrackPanAt>(pan_node.value).pan, 0.0F);

    const MC param = automation_command(target::PluginParameter{node, daw::core::PluginSlotKind{}, 17}, 0.25F, 5);
    const auto* set = std::get_if<MC::SetPluginParameter>(&param.value);
    ASSERT_NE(set, nullptr);
    // A plugin parameter keeps its normalized value, with none of the conversion that gain and pan
    // go through.
    EXPECT_FLOAT_EQ(set->normalized_value, 0.25F);
    EXPECT_EQ(set->parameter_id, 17u);
    EXPECT_EQ(set->target, node);
    EXPECT_EQ(set->sample_offset, 5u);
}

} // namespace
} // namespace korvanel::playback
