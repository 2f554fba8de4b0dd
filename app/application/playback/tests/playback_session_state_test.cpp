// The transport operations of the playback session: what each leaves for the
// audio thread, what MIDI clock followers hear, when the runtime is reseeked,
// the ends of playback (stop, end of project, loop wrap), the process timeline
// queue and the recording context.

#include "session_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/project_install.hpp"
#include "korvanel/playback/transport_midi_sync.hpp"

#include "daw/midi/recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace korvanel::playback {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using daw::transport::TransportStatus;
using Message = MidiCommand::TransportMessage;

// Default end beat of the rig. At 120 bpm, 16 beats last eight seconds, so the tests that play for
// up to 2.5 seconds stay clear of it; those about reaching the end pass 4.0 instead.
constexpr double kEnd = 16.0;

// The track holds one clip over beats 0 to 16 with a note from beat 0.5 to 1.5, on MIDI channel 2.
// Output name and bank are fixed, so with program 5 the expected change is {2, 5, 1, no second
// bank value, "Synth"}.
project::MidiTrack programmed_midi_track(std::string id, std::uint8_t program, bool solo = false,
                                         bool mute = false) {
    project::MidiTrack track = midi_track(std::move(id), {clip(0.0, 16.0, {note(0.5, 1.0)})}, 2);
    track.midi_output = "Synth";
    track.initial_program = project::InitialProgram{.enabled = true, .bank_msb = 1, .program = program};
    track.solo = solo;
    track.mute = mute;
    return track;
}

// A MIDI track with an initial program, an instrument track with notes and
// one without any, at 120 bpm (two beats a second).
project::Project sample_project() {
    ProjectBuilder builder;
    // Of the three tracks just "m" carries an initial program, which is why a play from stopped
    // must report exactly that id.
    builder.track(programmed_midi_track("m", 5))
        .track(instrument_track("i1", {clip(0.0, 16.0, {note(0.5, 0.25, 60), note(3.5, 0.25, 64)})}, "synth-1"))
        .track(instrument_track("i2", {}, "synth-2"));
    return builder.build();
}

// A session on a clock that moves when a test advances it, so positions can be compared with exact
// beats. The clock is declared before the session because members are initialised in declaration
// order and the session is built from it.
struct SessionRig {
    std::shared_ptr<ManualMonotonicClock> time = std::make_shared<ManualMonotonicClock>();
    PlaybackSessionState session{time};
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;

    // Passing false leaves the session without a project, for tests that need that state or that
    // install a document of their own.
    explicit SessionRig(bool installed = true, double end = kEnd) {
        if (installed) install(session, sample_project(), end);
    }
    const daw::transport::Transport& transport() const { return session.transport.transport(); }
    // Empties the recorded MIDI commands and the queued audio intents, so that assertions after it
    // see what the next operation alone leaves. Without it a count of one Seek or Stop would also
    // include the set-up's intents.
    void take() { take_pending(session, sink); }
    bool panicked() const { return !midi_sent<MidiCommand::PanicAll>(sink.commands).empty(); }
    // Plays from the marker and lets `wall` pass, then takes what was pending.
    void play_for(std::chrono::nanoseconds wall) {
        (void)session.play(sink);
        // The clock moves after play and no tick follows here, so the elapsed time is settled by
        // the next session call. After one second at 120 bpm, a pause lands on beat 2.
        time->advance(wall);
        take();
    }
};

TEST(PlaybackSession, PlayFromStoppedAtTheMarker) {
    SessionRig rig;
    // The result names the tracks whose initial program was sent. It holds a value on a play from
    // stopped and is empty on one from paused or while playing, as the next two tests check.
    const std::optional<InitialProgramsSent> sent = rig.session.play(rig.sink);

    EXPECT_EQ(rig.session.status, TransportStatus::Playing);
    EXPECT_TRUE(rig.transport().playing);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->track_ids, std::vector<std::string>{"m"});
    // No reseek: nothing silenced, no panic for the plug-ins.
    EXPECT_FALSE(rig.panicked());
    EXPECT_FALSE(rig.session.runtime.intents.plugin_panic_requested);
    ASSERT_EQ(rig.session.runtime.audio_intents.size(), 1u);
    // The intent carries the position twice, in beats and then in seconds. Here both are 0; at 120
    // bpm beat 1 would be paired with 0.5.
    EXPECT_EQ(std::get<audio_intent::Play>(rig.session.runtime.audio_intents[0]), (audio_intent::Play{0.0, 0.0}));
    // The program goes out before the followers start.
    const std::vector<MidiCommand> expected = {
        MidiCommand{MidiCommand::ProgramChange{2, 5, 1, std::nullopt, "Synth"}},
        MidiCommand{MidiCommand::SongPosition{0.0}}, sync(Message::start)};
    EXPECT_EQ(rig.sink.commands, expected);
    EXPECT_EQ(rig.session.transport_revision, 1u);
}

// The marker stays at beat 0 while the pause leaves the transport at beat 2. Playing again is
// therefore a jump back, and a jump has to silence what was sounding at the old place, both on
// MIDI outputs and in plug-ins.
TEST(PlaybackSession, PlayFromPausedAwayFromTheMarkerReturnsToIt) {
    SessionRig rig;
    rig.play_for(1s);
    rig.session.pause(rig.sink, rig.recorder);
    EXPECT_EQ(rig.session.status, TransportStatus::Paused);
    // The pause itself settles the elapsed second: no tick ran before it, yet the position is 1 s
    // times two beats a second.
    EXPECT_DOUBLE_EQ(rig.transport().position_beats, 2.0);
    EXPECT_EQ(sync_messages(rig.sink.commands), std::vector<MidiCommand>{sync(Message::stop)});
    EXPECT_EQ(intents_of<audio_intent::Pause>(rig.session), 1u);
    // Drops the stop message and the Pause intent, so the checks below cover the second play
    // alone.
    rig.take();

    EXPECT_FALSE(rig.session.play(rig.sink).has_value()); // programs only from stopped
    EXPECT_DOUBLE_EQ(rig.transport().position_beats, 0.0);
    EXPECT_TRUE(rig.session.runtime.intents.plugin_panic_requested);
    EXPECT_TRUE(rig.panicked());
    EXPECT_TRUE(midi_sent<MidiCommand::ProgramChange>(rig.sink.commands).empty());
    // Followers of a paused transport are told to continue, where a play from stopped sends them a
    // start.
    EXPECT_EQ(sync_messages(rig.sink.commands), std::vector<MidiCommand>{sync(Message::continue_)});
    ASSERT_EQ(rig.session.runtime.audio_intents.size(), 1u);
    EXPECT_EQ(std::get<audio_intent::Play>(rig.session.runtime.audio_intents[0]), (audio_intent::Play{0.0, 0.0}));
}

TEST(PlaybackSession, PlayWhilePlayingResendsThePositionOnly) {
    SessionRig rig;
    rig.play_for(500ms);
    // The tick settles 500 ms into beat 1. No time passes between it and the second play, so that
    // play has to report beat 1 and 0.5 seconds, not the marker.
    ASSERT_TRUE(rig.session.advance_playback_tick(rig.sink, rig.recorder));
    rig.take();
    const std::uint64_t revision = rig.session.transport_revision;

    EXPECT_FALSE(rig.session.play(rig.sink).has_value());
    EXPECT_TRUE(rig.sink.commands.empty());
    // The audio thread is given the current position again, although the MIDI followers, already
    // running, hear nothing.
    ASSERT_EQ(rig.session.runtime.audio_intents.size(), 1u);
    EXPECT_EQ(std::get<audio_intent::Play>(rig.session.runtime.audio_intents[0]), (audio_intent::Play{1.0, 0.5}));
    // The revision counts accepted operations, not changes of state: this play left the transport
    // where it was and still raises it by one.
    EXPECT_EQ(rig.session.transport_revision, revision + 1);
}

// The pause is not dropped when nothing plays: the audio thread still gets its intent and the
// revision still rises. The followers are spared a stop because they were not running.
TEST(PlaybackSession, PauseWhileStoppedQueuesAPauseAndSendsNoStop) {
    SessionRig rig;
    rig.session.pause(rig.sink, rig.recorder);
    EXPECT_EQ(rig.session.status, TransportStatus::Stopped);
    EXPECT_EQ(rig.session.runtime.audio_intents.size(), 1u);
    EXPECT_EQ(intents_of<audio_intent::Pause>(rig.session), 1u);
    EXPECT_TRUE(rig.sink.commands.empty());
    EXPECT_EQ(rig.session.transport_revision, 1u);
}

TEST(PlaybackSession, SeekClampsToTheProjectAndKeepsTheStatus) {
    struct Case {
        double target;
        double position;
    };
    for (const bool playing : {false, true}) {
        // The targets cover below zero, inside, beyond the end and infinite. With the end at 16, a
        // target of 56 and an infinite one both land on 16, while -3 lands on 0.
        for (const Case c : {Case{-3.0, 0.0}, Case{5.0, 5.0}, Case{kEnd + 40.0, kEnd},
                             Case{std::numeric_limits<double>::infinity(), kEnd}}) {
            SCOPED_TRACE(::testing::Message() << c.target << (playing ? " playing" : " stopped"));
            SessionRig rig;
            // Playing for no time puts the session in the playing state without moving it, and
            // takes the Play intent, so the seek's own intent is the one left in both variants.
            if (playing) rig.play_for(0s);
            const TransportStatus before = rig.session.status;
            rig.session.seek(rig.sink, rig.recorder, c.target);

            EXPECT_EQ(rig.session.status, before);
            EXPECT_DOUBLE_EQ(rig.transport().position_beats, c.position);
            // A seek moves the marker along with the position, so a later stop returns to the
            // target rather than to where playback once began.
            EXPECT_DOUBLE_EQ(rig.transport().return_position_beats, c.position);
            ASSERT_EQ(rig.session.runtime.audio_intents.size(), 1u);
            // The seconds are half the beats at 120 bpm: a seek to beat 5 queues {5.0, 2.5}. The
            // clamped position goes out, not the requested one.
            EXPECT_EQ(std::get<audio_intent::Seek>(rig.session.runtime.audio_intents[0]),
                      (audio_intent::Seek{c.position, c.position / 2.0}));
            EXPECT_TRUE(rig.panicked());
            EXPECT_TRUE(rig.session.runtime.intents.plugin_panic_requested);
            // The followers get the clamped position too; an unclamped one would leave them at a
            // beat the transport does not have.
            EXPECT_EQ(midi_sent<MidiCommand::SongPosition>(rig.sink.commands),
                      std::vector<MidiCommand::SongPosition>{{c.position}});
        }
    }
}

// Without a project the transport has no end: a seek far past every sample
// once left the clock on its last one, from which the next block wrapped it
// round to 0. It stops where the clock still has 2^63 samples to count.
TEST(PlaybackSession, SeekBeforeAnyInstallKeepsTheClockInRange) {
    // The largest signed 64-bit value, 2^63 - 1. Samples are counted unsigned, so a clock standing
    // here has about as many again before it wraps.
    constexpr std::uint64_t kLatest = std::numeric_limits<std::int64_t>::max();
    for (const double target : {1e300, std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(target);
        SessionRig rig(false);
        rig.session.seek(rig.sink, rig.recorder, target);
        ASSERT_EQ(rig.session.runtime.audio_intents.size(), 1u);
        const auto& seek = std::get<audio_intent::Seek>(rig.session.runtime.audio_intents[0]);
        // Compared exactly, not approximately: the audio thread and the transport must hold the
        // same limited position, or their clocks would start apart.
        EXPECT_EQ(seek.beats, rig.transport().position_beats);
        const std::uint64_t sample = intent_sample_position(seek.seconds, 48000);
        // A window rather than one value, because doubles are coarse out here. Around 1.92e14
        // seconds neighbouring values lie 1/32 s apart, which is 1500 samples at 48000. The upper
        // bound is 2^63, the value that 2^63 - 1 rounds to as a double.
        EXPECT_GE(sample, kLatest - 48000);
        EXPECT_LE(sample, kLatest + 1);
        // The intent's seconds and the transport's beats reach the sample by different routes, and
        // both have to give the same number.
        EXPECT_EQ(rig.transport().position_samples(48000), sample);
    }
    // A far position that the clock can hold is kept as it is.
    SessionRig rig(false);
    // At 120 bpm this would be 5e11 seconds, or 2.4e16 samples, well under 2^63, so the limit must
    // not touch it.
    rig.session.seek(rig.sink, rig.recorder, 1e12);
    EXPECT_EQ(rig.transport().position_beats, 1e12);
}

TEST(PlaybackAudioIntent, SamplePositionRoundsAndSaturates) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        double seconds;
        std::uint32_t rate;
        std::uint64_t sample;
    };
    // Negative and not-a-number inputs go to 0, as converting them straight to an unsigned integer
    // would be undefined. At the top, 4e14 seconds times 48000 is 1.92e19, just over the 1.84e19
    // that 64 bits hold, so it saturates as infinity does.
    const Case cases[] = {
        {0.0, 48000, 0},
        {-1.0, 48000, 0},
        {std::nan(""), 48000, 0},
        {1.0, 48000, 48000},
        {0.5 / 48000.0, 48000, 1}, // half a sample rounds away from zero
        {0.49 / 44100.0, 44100, 0},
        {4e14, 48000, kMax},
        {std::numeric_limits<double>::infinity(), 48000, kMax},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intent_sample_position(c.seconds, c.rate), c.sample) << c.seconds << " at " << c.rate;
    }
}

TEST(PlaybackSession, StopReturnsToTheMarkerAndStopsTheFollowers) {
    struct Case {
        bool playing;
        std::vector<MidiCommand> sync;
    };
    // A transport that was already stopped owes its followers no stop message, but their clock is
    // reset in both cases.
    const Case cases[] = {
        {true, {sync(Message::stop), MidiCommand{MidiCommand::ResetClock{}}}},
        {false, {MidiCommand{MidiCommand::ResetClock{}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playing);
        SessionRig rig;
        // Puts the marker at beat 3. The playing case then runs for a second to beat 5, so a stop
        // that stayed in place would be told apart from one that returns.
        rig.session.seek(rig.sink, rig.recorder, 3.0);
        rig.take();
        if (c.playing) {
            rig.play_for(1s);
            (void)rig.session.advance_playback_tick(rig.sink, rig.recorder);
            rig.take();
        }
        rig.session.stop(rig.sink, rig.recorder);
        EXPECT_EQ(rig.session.status, TransportStatus::Stopped);
        EXPECT_FALSE(rig.transport().playing);
        EXPECT_DOUBLE_EQ(rig.transport().position_beats, 3.0);
        // The audio clock is told where the transport stands, not left where it stopped.
        ASSERT_EQ(rig.session.runtime.audio_intents.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<audio_intent::Stop>(rig.session.runtime.audio_intents[0]));
        // The order matters: Stop comes first and the Seek then gives the place to stand, beat 3,
        // which is 1.5 seconds at 120 bpm.
        EXPECT_EQ(std::get<audio_intent::Seek>(rig.session.runtime.audio_intents[1]), (audio_intent::Seek{3.0, 1.5}));
        EXPECT_EQ(sync_messages(rig.sink.commands), c.sync);
        // The panic is expected in both cases, so stopping a stopped transport still silences a
        // note that hangs on an output.
        EXPECT_TRUE(rig.panicked());
        EXPECT_TRUE(rig.session.runtime.intents.plugin_panic_requested);
    }
}

TEST(PlaybackSession, TickAdvancesTheClockAndRequestsADispatch) {
    SessionRig rig;
    rig.play_for(300ms);
    EXPECT_TRUE(rig.session.advance_playback_tick(rig.sink, rig.recorder));
    // 300 ms at two beats a second is 0.6 of a beat.
    EXPECT_DOUBLE_EQ(rig.transport().position_beats, 0.6);
    EXPECT_TRUE(rig.session.runtime.intents.instrument_midi_dispatch_requested);
    // While playing normally the audio thread keeps its own clock, so a tick that merely moves on
    // has nothing to tell it.
    EXPECT_TRUE(rig.session.runtime.audio_intents.empty());
    // The clock is advanced by the distance covered, not told the position; here the two are equal
    // as playback began at 0. Of the MIDI track's note, which runs from 0.5 to 1.5, just the start
    // falls within this distance.
    EXPECT_EQ(midi_sent<MidiCommand::ClockAdvance>(rig.sink.commands),
              std::vector<MidiCommand::ClockAdvance>{{0.6}});
    // The MIDI track's note at beat 0.5 is due now.
    EXPECT_EQ(midi_sent<MidiCommand::Send>(rig.sink.commands).size(), 1u);
    EXPECT_EQ(rig.session.transport_revision, 1u); // a tick is not a transport change
}

TEST(PlaybackSession, TickReachingTheEndStopsAudioAndFollowers) {
    // The end is brought down to beat 4 and the marker set to 1, so that the end, the marker and
    // zero are three different places in the checks below.
    SessionRig rig(true, 4.0);
    rig.session.seek(rig.sink, rig.recorder, 1.0);
    rig.play_for(3s); // six beats, past the end at four
    const std::uint64_t revision = rig.session.transport_revision;
    // The tick reports true even though it ended playback.
    EXPECT_TRUE(rig.session.advance_playback_tick(rig.sink, rig.recorder));

    EXPECT_EQ(rig.session.status, TransportStatus::Stopped);
    EXPECT_FALSE(rig.transport().playing);
    EXPECT_DOUBLE_EQ(rig.transport().position_beats, 1.0);
    ASSERT_EQ(rig.session.runtime.audio_intents.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<audio_intent::Stop>(rig.session.runtime.audio_intents[0]));
    EXPECT_EQ(std::get<audio_intent::Seek>(rig.session.runtime.audio_intents[1]), (audio_intent::Seek{1.0, 0.5}));
    EXPECT_TRUE(rig.session.runtime.intents.plugin_panic_requested);
    // A dispatch here would send notes to instruments that have just been told to panic.
    EXPECT_FALSE(rig.session.runtime.intents.instrument_midi_dispatch_requested);
    // The wall clock covered six beats, but just the three from the marker to the end were played,
    // and the followers' clock is advanced by those.
    EXPECT_EQ(midi_sent<MidiCommand::ClockAdvance>(rig.sink.commands),
              std::vector<MidiCommand::ClockAdvance>{{3.0}});
    const std::vector<MidiCommand> followers = {sync(Message::stop), MidiCommand{MidiCommand::ResetClock{}}};
    EXPECT_EQ(sync_messages(rig.sink.commands), followers);
    EXPECT_TRUE(rig.panicked());
    // Reaching the end is not counted as a transport operation, in contrast to a call to stop,
    // play or pause made from outside.
    EXPECT_EQ(rig.session.transport_revision, revision);
    // The next settle does not move the stopped transport.
    rig.time->advance(1s);
    rig.take();
    // The pause is what could move the transport, since it settles elapsed time. A second has
    // passed on the clock, yet a stopped transport must stay at its marker.
    rig.session.pause(rig.sink, rig.recorder);
    EXPECT_DOUBLE_EQ(rig.transport().position_beats, 1.0);
}

TEST(PlaybackSession, TickAcrossTheLoopEndPlaysOnIntoTheNextPass) {
    // The audio thread wraps on its own, into what was sent ahead: the tick
    // only follows, with no jump for it and nothing replaced on the nodes.
    SessionRig rig;
    // Set before playing, so the timeline intent it queues is taken with the Play and the empty
    // queue below speaks for the tick alone.
    rig.session.set_loop_range(true, 0.0, 4.0);
    rig.play_for(2500ms); // five beats: one past the loop end
    EXPECT_TRUE(rig.session.advance_playback_tick(rig.sink, rig.recorder));

    EXPECT_EQ(rig.session.status, TransportStatus::Playing);
    // Five beats from 0 in a loop four beats long leave 5 - 4 = 1.
    EXPECT_DOUBLE_EQ(rig.transport().position_beats, 1.0);
    EXPECT_TRUE(rig.session.runtime.audio_intents.empty());
    EXPECT_TRUE(rig.session.runtime.intents.instrument_midi_dispatch_requested);
    EXPECT_FALSE(rig.session.runtime.intents.plugin_panic_requested);
    // The followers' clock counts the beats that went by, five, and does not jump back with the
    // loop.
    EXPECT_EQ(midi_sent<MidiCommand::ClockAdvance>(rig.sink.commands),
              std::vector<MidiCommand::ClockAdvance>{{5.0}});
    EXPECT_TRUE(sync_messages(rig.sink.commands).empty());
}

TEST(PlaybackSession, EqualTimelineInputsQueueOneTimeline) {
    SessionRig rig;
    // The first call changes the installed 120 to 100 and queues a timeline. The second finds an
    // equal one and queues none, though it still counts as a transport operation, hence a
    // transport revision of 2 beside a timeline revision of 1.
    rig.session.set_bpm(rig.sink, rig.recorder, 100.0F);
    rig.session.set_bpm(rig.sink, rig.recorder, 100.0F);
    EXPECT_EQ(intents_of<audio_intent::SetProcessTimeline>(rig.session), 1u);
    EXPECT_EQ(rig.session.process_timeline_revision, 1u);
    EXPECT_EQ(rig.session.transport_revision, 2u);
    EXPECT_EQ(rig.session.runtime.pending_process_timeline, rig.session.process_timeline);
    EXPECT_EQ(rig.session.project->model.bpm, 100.0F);

    rig.session.set_loop_range(true, 1.0, 3.0);
    rig.session.set_loop_range(true, 1.0, 3.0);
    EXPECT_EQ(intents_of<audio_intent::SetProcessTimeline>(rig.session), 2u);
    ASSERT_TRUE(rig.session.process_timeline->cycle().has_value());
    EXPECT_EQ(*rig.session.process_timeline->cycle(), (daw::transport::CycleRange{1.0, 3.0, true}));
    // Switching the loop off changes the cycle's flag only: a new timeline.
    rig.session.set_loop_range(false, 1.0, 3.0);
    EXPECT_EQ(intents_of<audio_intent::SetProcessTimeline>(rig.session), 3u);
    rig.session.set_bpm(rig.sink, rig.recorder, 90.0F);
    // Four distinct timelines by now: tempo 100, loop on, loop off, tempo 90. The two repeated
    // calls added none.
    EXPECT_EQ(intents_of<audio_intent::SetProcessTimeline>(rig.session), 4u);
    EXPECT_EQ(rig.session.process_timeline_revision, 4u);
}

TEST(PlaybackSession, SetBpmWhilePlayingSettlesAtTheOldTempoFirst) {
    SessionRig rig;
    rig.play_for(1s);
    rig.session.set_bpm(rig.sink, rig.recorder, 60.0F);
    // Were the new tempo applied first, the second already played would count as one beat at 60
    // bpm and the transport would fall back behind what was heard.
    EXPECT_DOUBLE_EQ(rig.transport().position_beats, 2.0); // one second at 120
    // The same beat has a new time: beat 2 lies one second in at 120 bpm and two seconds in at 60.
    EXPECT_DOUBLE_EQ(rig.transport().position_seconds(), 2.0);
    // The instruments follow the new tempo: the note at beat 0.5 now lies half a second in.
    const auto events = rig.session.runtime.instrument_runtime.scheduler().track_events("i1");
    ASSERT_FALSE(events.empty());
    // Half a beat at 60 bpm is 0.5 s, 24000 samples at 48000. A schedule left at the old tempo
    // would have it at 12000.
    EXPECT_EQ(events.front().sample, 24000u);
}

TEST(PlaybackSession, SetBpmSchedulesEveryEventWhereTheTransportPlaysIt) {
    using daw::transport::TempoCurve;
    using daw::transport::TempoPoint;
    struct Case {
        const char* name;
        std::vector<TempoPoint> map;
    };
    // Installs take the document's map as it is; the transport normalises its own copy.
    const Case cases[] = {
        {"first point at beat 0", {{0.0, 120.0}, {8.0, 90.0}}},
        {"first point after beat 0", {{8.0, 140.0}}},
        {"unsorted points", {{16.0, 90.0, TempoCurve::Step}, {4.0, 150.0, TempoCurve::Linear}, {0.0, 110.0}}},
    };
    // Chosen to fall on both sides of the tempo points at beats 4, 8 and 16, with one note exactly
    // on 16. A schedule built from a differently ordered map would be off at some of them.
    const double note_beats[] = {2.0, 10.0, 16.0, 24.0};
    const double automation_beats[] = {6.0, 20.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<project::MidiNote> notes;
        for (const double beat : note_beats) notes.push_back(note(beat, 1.0));
        ProjectBuilder builder;
        builder.track(instrument_track("keys", {clip(0.0, 32.0, notes)}))
            .automation_clip("keys", automation(target("keys", "gain"), 0.0, 32.0,
                                                {point(automation_beats[0], 0.25, "hold"),
                                                 point(automation_beats[1], 0.75, "hold")}));
        project::Project project = builder.build();
        project.model.tempo_map = c.map;
        // Sixteen bars end at beat 64, so the clip over beats 0 to 32 lies wholly inside the
        // project.
        project.model.length_bars = 16;
        // The rig's own project is left out, because the map under test has to arrive through
        // install_project as the document holds it.
        SessionRig rig(false);
        (void)install_project(rig.session, std::move(project), rig.sink, rig.recorder);

        rig.session.set_bpm(rig.sink, rig.recorder, 100.0F);

        const daw::transport::TempoMap& played = rig.transport().tempo_map;
        // The new tempo goes into the point at the front of the played map, including the case
        // whose document lists its points out of order.
        EXPECT_EQ(played.points().front().bpm, 100.0);
        // Expected samples come from the map the transport itself uses, so the test demands
        // agreement between transport and schedulers instead of repeating the tempo arithmetic.
        const auto samples_of = [&](double beat) { return played.beats_to_samples(48000, beat); };
        std::vector<std::uint64_t> expected_notes;
        for (const double beat : note_beats) {
            expected_notes.push_back(samples_of(beat));
            // Each note is one beat long and gives two events, its start and its end, so four
            // notes make eight samples.
            expected_notes.push_back(samples_of(beat + 1.0));
        }
        std::ranges::sort(expected_notes);
        std::vector<std::uint64_t> scheduled_notes;
        for (const auto& event : rig.session.runtime.instrument_runtime.scheduler().track_events("keys")) {
            scheduled_notes.push_back(event.sample);
        }
        EXPECT_EQ(scheduled_notes, expected_notes);
        std::vector<std::uint64_t> scheduled_values;
        for (const auto& event : rig.session.runtime.automation_scheduler.events()) {
            scheduled_values.push_back(event.sample);
        }
        // A held value needs no steps in between, so the two points give exactly two events.
        EXPECT_EQ(scheduled_values,
                  (std::vector<std::uint64_t>{samples_of(automation_beats[0]), samples_of(automation_beats[1])}));
        // The installed copy holds the map the transport plays.
        EXPECT_TRUE(std::ranges::equal(rig.session.project->model.tempo_map, played.points()));
        EXPECT_EQ(rig.session.project->model.bpm, 100.0F);
    }
}

TEST(PlaybackSession, EveryEndOfPlaybackForgetsTheNotesHeldForRecording) {
    struct Case {
        const char* name;
        std::function<void(SessionRig&)> end;
    };
    // The tempo change ends playback too: it first settles the three elapsed seconds at 120 bpm,
    // six beats, and so runs into the end at four before 90 bpm applies.
    const Case cases[] = {
        {"stop", [](SessionRig& rig) { rig.session.stop(rig.sink, rig.recorder); }},
        {"tick past the end", [](SessionRig& rig) { (void)rig.session.advance_playback_tick(rig.sink, rig.recorder); }},
        {"tempo change past the end", [](SessionRig& rig) { rig.session.set_bpm(rig.sink, rig.recorder, 90.0F); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig(true, 4.0);
        rig.play_for(3s); // six beats: past the end at four
        // A key still down when playback ends. If the recorder kept it, its release could later be
        // paired with a start from a finished pass.
        rig.recorder.note_on("Keyboard", 0, 60, 100, {"i1"}, 1.0);

        c.end(rig);

        EXPECT_EQ(rig.session.status, TransportStatus::Stopped);
        EXPECT_EQ(intents_of<audio_intent::Stop>(rig.session), 1u);
        // Whichever way playback ends, the followers hear the same two messages in the same order.
        EXPECT_EQ(sync_messages(rig.sink.commands),
                  (std::vector<MidiCommand>{sync(Message::stop), MidiCommand{MidiCommand::ResetClock{}}}));
        EXPECT_EQ(rig.recorder.held_count(), 0u);
    }
}

TEST(PlaybackSessionDeathTest, ATimelineThatCannotBeBuiltStopsTheProcess) {
    // A reader never lets such a loop through; set it by hand.
    EXPECT_DEATH(
        {
            SessionRig rig(false);
            rig.session.transport.transport().loop_end_beats = std::numeric_limits<double>::infinity();
            rig.session.queue_process_timeline_audio_command();
        },
        "normalized project transport must produce a valid process timeline");
}

class FixedLatency final : public daw::scheduler::RecordingLatencyProvider {
public:
    [[nodiscard]] daw::scheduler::RecordingLatencyProfile profile_for(std::string_view key) const override {
        if (key != "in-1") return {};
        // Four unequal numbers, one of them negative, so that a term left out, added twice or
        // given the wrong sign changes the sum.
        return {.input_latency = 100, .output_latency = 300, .plugin_delay = 40, .manual_offset = -7};
    }
};

TEST(PlaybackSession, RecordingCommitContext) {
    SessionRig rig(false);
    // With no latency provider set the shift is 0 instead of an error.
    RecordingCommitContext context = rig.session.recording_commit_context("in-1");
    EXPECT_EQ(context.latency_shift_samples, 0);
    EXPECT_EQ(context.sample_rate, 48000u);

    rig.session.recording_latency = std::make_unique<FixedLatency>();
    rig.session.clock.set_wall_clock_fallback(44100);
    context = rig.session.recording_commit_context("in-1");
    // The four parts are added with the manual offset's own sign: 100 + 40 + 300 - 7 = 433
    // samples.
    EXPECT_EQ(context.latency_shift_samples, 100 + 40 + 300 - 7);
    EXPECT_EQ(context.sample_rate, 44100u);
    // A key the provider does not know gets an empty profile, which shifts nothing.
    EXPECT_EQ(rig.session.recording_commit_context("other").latency_shift_samples, 0);
}

TEST(TransportMidiSync, TransitionCommands) {
    using daw::transport::TransportStatus;
    // The position has to precede the start, since followers begin from the position they were
    // last given.
    EXPECT_EQ(transport_midi_sync::play_transition_commands(TransportStatus::Stopped, 8.5),
              (std::vector<MidiCommand>{MidiCommand{MidiCommand::SongPosition{8.5}}, sync(Message::start)}));
    // A continue goes out without a song position, even though one was passed in.
    EXPECT_EQ(transport_midi_sync::play_transition_commands(TransportStatus::Paused, 8.5),
              std::vector<MidiCommand>{sync(Message::continue_)});
    EXPECT_TRUE(transport_midi_sync::play_transition_commands(TransportStatus::Playing, 8.5).empty());
}

TEST(SaturatingCounter, StopsAtTheLargestValue) {
    std::uint64_t counter = std::numeric_limits<std::uint64_t>::max() - 1;
    increment_saturating(counter);
    EXPECT_EQ(counter, std::numeric_limits<std::uint64_t>::max());
    // One more step from the maximum stays there. Wrapping to 0 would make a newer revision look
    // older than those before it.
    increment_saturating(counter);
    EXPECT_EQ(counter, std::numeric_limits<std::uint64_t>::max());
}

} // namespace
} // namespace korvanel::playback
