/*
 * Checks how notes, controller lanes and automation clips become events, in beats and in samples.
 * Most tests build a project, compile it with compile_project_notes_beat or
 * compile_project_events, and compare the rows; a few also look at the sequencer events so that
 * the three lists agree on what plays. The beat list merges the tracks, while the sample lists
 * stay separate for each track. The larger tests near the end rebuild the expected order from
 * tracks compiled alone and so state the ordering rules in code.
 */
#include "korvanel/playback_compiler/midi_out_events.hpp"
#include "korvanel/playback_compiler/project_notes.hpp"

#include "compiled_rows.hpp"
#include "project_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace korvanel::playback;
using namespace korvanel::playback::testing;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::core::AudioSourceId;
using daw::scheduler::compiled_target::InstrumentTrack;
using daw::scheduler::compiled_target::MidiOutputTrack;
using daw::transport::TempoMap;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr AudioSourceId kKeys{9001};
// An instrument track plays only if its id has a source here, so tests name their instrument track
// "keys" unless they bring their own map or want silence.
const InstrumentSourceMap kSources{{"keys", kKeys}};
const TempoMap kTempo = TempoMap::constant(120.0); // 24000 samples per beat at 48 kHz

// Every list's events, list after list.
std::vector<MidiRow> sample_events(const Project& project, const InstrumentSourceMap& sources = kSources) {
    // midi_rows joins the lists one after another and puts the target on every row, so the rows
    // are in track order first and in time order within a track.
    return midi_rows(compile_project_events(project, kTempo, 48000, sources));
}

// One note in a clip at beat 2 of length 4, on an instrument track and on a
// MIDI track (channel 5), through all three lists.
TEST(ProjectNotes, OneNoteOnEveryPath) {
    struct Case {
        const char* name;
        MidiNote note;
        // Empty means that the note is dropped from all three lists.
        std::optional<std::pair<double, double>> beats; // on and off, when it plays in beats
        // Separate from the beats because a very short note exists in beats but vanishes once both
        // ends fall on the same sample.
        bool plays_in_samples;
        // The velocity expected after limiting, not the one put into the note.
        std::uint8_t velocity = 100;
    };
    // The clip spans beats 2 to 6. A start equal to the clip length is already outside, and an end
    // beyond the clip is cut to beat 6: start 3 plus length 5 would reach beat 10. A length that
    // is not a number also plays to the clip end, whereas zero and negative lengths drop the note.
    // Pitch and velocity differ: a pitch above 127 drops the note, but a velocity above 127 is
    // limited to 127.
    const Case cases[] = {
        {"inside", note(1.0, 1.0), {{3.0, 4.0}}, true},
        {"starts at the clip length", note(4.0, 1.0), std::nullopt, false},
        {"starts before the clip", note(-0.5, 1.0), std::nullopt, false},
        {"runs past the clip end", note(3.0, 5.0), {{5.0, 6.0}}, true},
        {"length not a number", note(1.0, kNaN), {{3.0, 6.0}}, true},
        {"length 0", note(1.0, 0.0), std::nullopt, false},
        {"length -1", note(1.0, -1.0), std::nullopt, false},
        {"shorter than a sample", note(1.0, 1e-9), {{3.0, 3.0 + 1e-9}}, false},
        {"pitch above 127", note(1.0, 1.0, 200), std::nullopt, false},
        {"velocity above 127", note(1.0, 1.0, 60, 200), {{3.0, 4.0}}, true, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project = ProjectBuilder{}
                                    .track(instrument_track("keys", {clip(2.0, 4.0, {c.note})}))
                                    .track(midi_track("out", {clip(2.0, 4.0, {c.note})}, 5))
                                    .build();

        // The beat and sample lists hold both tracks, but the sequencer list holds the MIDI track
        // alone.
        const auto beats = compile_project_notes_beat(project, kSources);
        const auto samples = sample_events(project);
        const auto sequencer = sequencer_rows(compile_sequencer_events(project));
        if (!c.beats) {
            EXPECT_TRUE(beats.empty());
            EXPECT_TRUE(samples.empty());
            EXPECT_TRUE(sequencer.empty());
            continue;
        }
        const auto [on, off] = *c.beats;
        const CompiledTarget keys = InstrumentTrack{"keys", kKeys};
        const CompiledTarget out = MidiOutputTrack{"out", std::nullopt, 5};
        // At one beat the kind decides before the track does, so both note-ons come first and then
        // both note-offs, with the instrument track leading in each pair because it was added
        // first.
        EXPECT_EQ(beats, (std::vector<CompiledNoteBeat>{
                             {keys, on, TimedMidiEvent::note_on(0, 60, c.velocity)},
                             {out, on, TimedMidiEvent::note_on(5, 60, c.velocity)},
                             {keys, off, TimedMidiEvent::note_off(0, 60)},
                             {out, off, TimedMidiEvent::note_off(5, 60)},
                         }));
        EXPECT_EQ(sequencer, (std::vector<SequencerRow>{{std::nullopt, on, 0x95, 60, c.velocity, 3},
                                                        {std::nullopt, off, 0x85, 60, 0, 3}}));
        // The short note has already passed the beat and sequencer checks above; here it must be
        // missing for both tracks.
        if (!c.plays_in_samples) {
            EXPECT_TRUE(samples.empty());
            continue;
        }
        // Truncation does no harm, since the beats that get this far are whole numbers from 3 to
        // 6: beat 3 gives sample 72000.
        const auto on_sample = static_cast<std::uint64_t>(on * 24000),
                   off_sample = static_cast<std::uint64_t>(off * 24000);
        // A note-on and a note-off for each of the two tracks.
        EXPECT_EQ(samples.size(), 4u);
        for (const MidiRow& e : samples) {
            EXPECT_EQ(e.sample, e.event.kind == MidiEventKind::NoteOn ? on_sample : off_sample);
            EXPECT_EQ(e.event.data2, e.event.kind == MidiEventKind::NoteOn ? c.velocity : 0);
            // The position is carried by the row's sample, so the offset within a block stays 0 at
            // this stage.
            EXPECT_EQ(e.event.frame_offset, 0u);
        }
    }
}

TEST(ProjectNotes, RenderedNotesPlayOnlyWhenThereAreAny) {
    MidiClip with_empty = clip(0.0, 4.0, {note(0.0, 1.0, 60)});
    // Present but empty, so it must not silence the clip: its own note 60 plays.
    with_empty.rendered_notes = std::vector<MidiNote>{};
    MidiClip with_rendered = clip(8.0, 4.0, {note(0.0, 1.0, 61)});
    with_rendered.rendered_notes = std::vector<MidiNote>{note(1.0, 1.0, 72)};
    const Project project = ProjectBuilder{}.track(instrument_track("keys", {with_empty, with_rendered})).build();

    std::vector<std::pair<double, std::uint8_t>> ons;
    for (const CompiledNoteBeat& e : compile_project_notes_beat(project, kSources)) {
        if (e.event.kind == MidiEventKind::NoteOn) ons.emplace_back(e.beat, e.event.data1);
    }
    // The rendered note starts 1 beat into a clip at beat 8, hence beat 9, and the clip's own note
    // of pitch 61 is gone.
    EXPECT_EQ(ons, (std::vector<std::pair<double, std::uint8_t>>{{0.0, 60}, {9.0, 72}}));
}

TEST(ProjectNotes, ANoteOffComesBeforeANoteOnOfTheSamePitchAtOneBeat) {
    // The later note is listed first, so push order alone would put its note-on first.
    const std::vector<MidiNote> notes{note(1.0, 1.0, 60), note(0.0, 1.0, 60)};
    const Project project = ProjectBuilder{}
                                .track(instrument_track("keys", {clip(0.0, 4.0, notes)}))
                                .track(midi_track("out", {clip(0.0, 4.0, notes)}))
                                .build();

    std::vector<MidiEventKind> at_beat_one;
    for (const CompiledNoteBeat& e : compile_project_notes_beat(project, kSources)) {
        if (e.beat == 1.0) at_beat_one.push_back(e.event.kind);
    }
    // The kind outranks the track: the note-offs of both tracks come before the first note-on.
    EXPECT_EQ(at_beat_one, (std::vector{MidiEventKind::NoteOff, MidiEventKind::NoteOff, MidiEventKind::NoteOn,
                                        MidiEventKind::NoteOn}));
    // Here each track has a list of its own, so the rule is checked once per list, at sample
    // 24000, which is beat 1.
    const auto lists = compile_project_events(project, kTempo, 48000, kSources);
    ASSERT_EQ(lists.size(), 2u);
    for (const CompiledMidiTrack& list : lists) {
        std::vector<MidiEventKind> at_sample;
        for (const PositionedMidiEvent& e : list.events) {
            if (e.sample == 24000) at_sample.push_back(e.event.kind);
        }
        EXPECT_EQ(at_sample, (std::vector{MidiEventKind::NoteOff, MidiEventKind::NoteOn}));
    }
    std::vector<std::uint8_t> statuses;
    for (const ScheduledEvent& e : compile_sequencer_events(project).events) {
        if (e.beat == 1.0) statuses.push_back(e.status);
    }
    // The instrument track sends nothing to a port, so one note-off and one note-on of the MIDI
    // track remain.
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{0x80, 0x90}));
}

// Picks the tracks that sound, and the target their events carry. Mute, solo, a missing source and
// a switched-off output each remove a track before any of its notes are compiled.
TEST(ProjectNotes, TrackSelection) {
    const MidiClip one_note = clip(0.0, 4.0, {note(0.0, 1.0)});
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        std::vector<CompiledTarget> targets; // of the note-ons, in order
    };
    auto muted_keys = instrument_track("keys", {one_note});
    muted_keys.mute = true;
    auto soloed_keys = instrument_track("keys", {one_note});
    soloed_keys.solo = true;
    auto soloed_audio = audio_track("voice");
    soloed_audio.solo = true;
    auto off = midi_track("out", {one_note});
    // This exact text as the output name switches the track off, unlike an empty name, which
    // selects the unnamed port.
    off.midi_output = "__off__";
    // The channel is reduced to its low four bits: 17 & 0x0F = 1.
    auto empty_port = midi_track("out", {one_note}, 17);
    empty_port.midi_output = "";
    auto named_port = midi_track("out", {one_note}, 3);
    named_port.midi_output = "Synth A";
    const CompiledTarget keys = InstrumentTrack{"keys", kKeys};
    const CompiledTarget out = MidiOutputTrack{"out", std::nullopt, 0};

    // Solo works across track kinds: a soloed audio track silences the instrument and the MIDI
    // track although it has no notes itself. A muted track affects itself alone. "pads" has no
    // entry in the source map and therefore gives no events.
    const Case cases[] = {
        {"both play", {instrument_track("keys", {one_note}), midi_track("out", {one_note})}, {keys, out}},
        {"only an audio track is soloed",
         {instrument_track("keys", {one_note}), midi_track("out", {one_note}), soloed_audio},
         {}},
        {"a muted instrument", {muted_keys, midi_track("out", {one_note})}, {out}},
        {"a soloed instrument", {soloed_keys, midi_track("out", {one_note})}, {keys}},
        {"an instrument without a source", {instrument_track("pads", {one_note})}, {}},
        {"output off", {off}, {}},
        {"empty output, channel 17", {empty_port}, {MidiOutputTrack{"out", std::nullopt, 1}}},
        {"a named output", {named_port}, {MidiOutputTrack{"out", "Synth A", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectBuilder builder;
        for (const Track& track : c.tracks) builder.track(track);
        std::vector<CompiledTarget> targets;
        for (const MidiRow& e : sample_events(builder.build())) {
            // Every note also has a note-off with the same target, so counting note-ons gives each
            // target once.
            if (e.event.kind == MidiEventKind::NoteOn) targets.push_back(e.target);
        }
        EXPECT_EQ(targets, c.targets);
    }
}

// Lanes of an instrument track: one point each unless stated, clip at beat 2.
TEST(ProjectNotes, InstrumentLaneValuesInTheEngineLayout) {
    struct Case {
        const char* name;
        ClipCcLane lane;
        TimedMidiEvent expected;
    };
    // 20000 is first limited to 16383, or 0x3FFF, which splits into 0xFF and 0x3F; 8192 is 0x2000
    // and gives 0x00 and 0x20. This split at 8 bits differs from the 7-bit bytes sent to ports, so
    // the two expectations cannot be shared. The controller number keeps its low seven bits, 135 &
    // 0x7F = 7, while a value above 127 is limited.
    const Case cases[] = {
        // The 14-bit value as a little-endian 16-bit number: data1 the low 8 bits.
        {"pitch bend 20000",
         lane(MessageType::PitchBend, 0, {{1.0, 20000}}),
         {MidiEventKind::PitchBend, 0, 0xFF, 0x3F, 0}},
        {"pitch bend 8192",
         lane(MessageType::PitchBend, 0, {{1.0, 8192}}),
         {MidiEventKind::PitchBend, 0, 0x00, 0x20, 0}},
        {"cc 200", lane(MessageType::Cc, 7, {{1.0, 200}}), TimedMidiEvent::control_change(0, 7, 127)},
        {"cc number 135", lane(MessageType::Cc, 135, {{1.0, 5}}), TimedMidiEvent::control_change(0, 7, 5)},
        {"channel aftertouch 90",
         lane(MessageType::ChannelAftertouch, 0, {{1.0, 90}}),
         {MidiEventKind::ChannelPressure, 0, 90, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project =
            ProjectBuilder{}.track(instrument_track("keys", {clip(2.0, 4.0, {}, {c.lane})})).build();
        const auto events = sample_events(project);
        ASSERT_EQ(events.size(), 1u);
        // Beat 2 plus beat 1 is beat 3, and 3 * 24000 = 72000.
        EXPECT_EQ(events[0].sample, 72000u);
        EXPECT_EQ(events[0].event, c.expected);
    }
}

// The (beat, value) of every controller event of one lane on an instrument track.
std::vector<std::pair<double, int>> lane_values(ClipCcLane lane, double clip_start = 0.0) {
    // The clip is always 4 beats long, which the tests of points outside the clip rely on.
    const Project project =
        ProjectBuilder{}.track(instrument_track("keys", {clip(clip_start, 4.0, {}, {std::move(lane)})})).build();
    std::vector<std::pair<double, int>> values;
    for (const CompiledNoteBeat& e : compile_project_notes_beat(project, kSources)) {
        // A controller event keeps its value in the second data byte, so this helper suits Cc
        // lanes and not pitch bend, whose value takes both bytes.
        values.emplace_back(e.beat, e.event.data2);
    }
    return values;
}

TEST(ProjectNotes, LaneInterpolationEvery24thOfABeat) {
    // 0 to 24 over one beat: every step a new value; the running step sum
    // leaves the 24th step just before the point, so the value 24 comes twice.
    const auto ramp = lane_values(lane(MessageType::Cc, 1, {{0.0, 0}, {1.0, 24}}), 2.0);
    // The start point, 24 steps and the end point: 1 + 24 + 1 = 26.
    ASSERT_EQ(ramp.size(), 26u);
    for (int k = 0; k <= 24; ++k) {
        EXPECT_NEAR(ramp[k].first, 2.0 + k / 24.0, 1e-9) << k;
        EXPECT_EQ(ramp[k].second, k);
    }
    // Compared exactly, because an event for a point takes the point's own beat and not the
    // running sum that the steps use.
    EXPECT_EQ(ramp[25], (std::pair<double, int>{3.0, 24}));

    // 0 to 4 over 1.7 beats: 40 steps, of which only 4 bring a new value.
    const auto slow = lane_values(lane(MessageType::Cc, 1, {{0.0, 0}, {1.7, 4}}));
    std::vector<int> slow_values;
    for (const auto& [beat, value] : slow) slow_values.push_back(value);
    // The last 4 appears twice because an event for a point is sent even when its value repeats;
    // the filter applies to interpolated steps alone.
    EXPECT_EQ(slow_values, (std::vector{0, 1, 2, 3, 4, 4})) << "repeated interpolated values are left out";
    // After 5 steps the value is 4 * (5 / 24) / 1.7 = 0.49, which still rounds to 0; the sixth
    // step reaches 0.59 and gives the first 1.
    EXPECT_NEAR(slow[1].first, 6 / 24.0, 1e-9);

    // Between equal points no step brings a new value, so just the two points are sent.
    EXPECT_EQ(lane_values(lane(MessageType::Cc, 1, {{0.0, 9}, {1.0, 9}})),
              (std::vector<std::pair<double, int>>{{0.0, 9}, {1.0, 9}}));
    // Hold suppresses the steps, so the value changes in one jump at the second point.
    EXPECT_EQ(lane_values(lane(MessageType::Cc, 1, {{0.0, 0}, {1.0, 99}}, CcCurveKind::Hold)),
              (std::vector<std::pair<double, int>>{{0.0, 0}, {1.0, 99}}));
    // A point exactly at the clip length still plays, unlike a note that starts there. The dropped
    // point at beat -1 takes its ramp along: no interpolated values lead up to beat 4.
    EXPECT_EQ(lane_values(lane(MessageType::Cc, 1, {{-1.0, 5}, {4.0, 7}, {4.5, 9}})),
              (std::vector<std::pair<double, int>>{{4.0, 7}}))
        << "points outside the clip are dropped, the end kept";
}

TEST(ProjectNotes, AMidiCcClipShadowsOnlyItsControllerOnInstruments) {
    // The hold curve keeps interpolated steps out, so the lane gives exactly four events and the
    // shadowed ones are easy to count.
    const ClipCcLane cc7 = lane(MessageType::Cc, 7, {{1.0, 10}, {2.0, 11}, {3.0, 12}, {6.0, 20}}, CcCurveKind::Hold);
    const ClipCcLane cc11 = lane(MessageType::Cc, 11, {{2.0, 30}});
    const ClipCcLane bend = lane(MessageType::PitchBend, 0, {{2.0, 8192}});
    const auto project_with = [&](std::vector<AutomationPoint> points) {
        // Shadows beats 1 to 3, both ends; its channel plays no part on instruments.
        return ProjectBuilder{}
            .track(instrument_track("keys", {clip(0.0, 8.0, {}, {cc7, cc11, bend})}))
            .automation_clip("keys", automation(midi_cc_target("keys", 7, 9), 1.0, 2.0, std::move(points)))
            .build();
    };
    // Leaves out the target, since a single track is involved.
    const auto events_of = [&](const Project& project) {
        std::vector<std::pair<double, TimedMidiEvent>> events;
        for (const CompiledNoteBeat& e : compile_project_notes_beat(project, kSources)) {
            events.emplace_back(e.beat, e.event);
        }
        return events;
    };
    // Of the four CC 7 points, those at beats 1, 2 and 3 are covered and the one at beat 6 plays.
    // The clip's own value is 0.5 * 127 = 63.5, rounded to 64. Controller 11 and the bend are
    // untouched, and at beat 2 they keep the order of their lanes.
    EXPECT_EQ(events_of(project_with({point(0.0, 0.5)})), (std::vector<std::pair<double, TimedMidiEvent>>{
                                                              {1.0, TimedMidiEvent::control_change(0, 7, 64)},
                                                              {2.0, TimedMidiEvent::control_change(0, 11, 30)},
                                                              {2.0, TimedMidiEvent::pitch_bend(0, 8192)},
                                                              {6.0, TimedMidiEvent::control_change(0, 7, 20)},
                                                          }));
    const auto unshadowed = events_of(project_with({}));
    // Four CC 7 points, one CC 11 and one pitch bend. The shadow depends on the clip having
    // points, not on the beats it covers.
    EXPECT_EQ(unshadowed.size(), 6u) << "an automation clip without points shadows and plays nothing";
}

TEST(ProjectNotes, MidiCcClipValues) {
    struct Case {
        const char* name;
        std::vector<AutomationPoint> points;
        std::vector<std::pair<double, int>> expected;
    };
    // The clip covers beats 4 to 6. Values are limited to 0 and 1 before scaling, so 1.7 gives 127
    // and -3 gives 0. In the last case the point at beat -0.5 lies before the clip and the one at
    // 2.5 after it, and 0.4 * 127 = 50.8 rounds to 51 at the clip's end.
    const Case cases[] = {
        {"clamped", {point(0.0, 1.7), point(1.0, -3.0, "hold")}, {{4.0, 127}, {5.0, 0}}},
        // The value 1 is first reached at step 10 of 24 but is the end point's
        // value, so it waits for the point.
        {"an interpolated end value waits for the point",
         {point(0.0, 0.0), point(1.0, 1.3 / 127.0)},
         {{4.0, 0}, {5.0, 1}}},
        {"outside the clip", {point(-0.5, 0.2), point(2.0, 0.4), point(2.5, 0.6)}, {{6.0, 51}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project =
            ProjectBuilder{}
                .track(instrument_track("keys", {}))
                .automation_clip("keys", automation(midi_cc_target("keys", 135), 4.0, 2.0, c.points))
                .build();
        std::vector<std::pair<double, int>> values;
        for (const CompiledNoteBeat& e : compile_project_notes_beat(project, kSources)) {
            EXPECT_EQ(e.event.data1, 7) << "controller number & 0x7F";
            values.emplace_back(e.beat, e.event.data2);
        }
        EXPECT_EQ(values, c.expected);
    }

    const Project ramp = ProjectBuilder{}
                             .track(instrument_track("keys", {}))
                             .automation_clip("keys", automation(midi_cc_target("keys", 1), 0.0, 4.0,
                                                                 {point(0.0, 0.0), point(1.0, 1.0)}))
                             .build();
    const auto values = compile_project_notes_beat(ramp, kSources);
    // Clip lanes behave differently: there a step that reaches the end value early is sent, so a
    // ramp of this kind ends with the same value twice.
    EXPECT_EQ(values.size(), 25u) << "both points and 23 steps: the 24th has the end point's value";
    // is_sorted allows equal neighbours, so this checks that the ramp never falls.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), [](const CompiledNoteBeat& a, const CompiledNoteBeat& b) {
        return a.event.data2 < b.event.data2;
    }));
}

// Instrument and MIDI tracks whose events meet at shared beats. The beat list
// is each track's own list (as it compiles alone) merged by beat and kind,
// the earlier track first at a tie; each track's sample list is its beat list
// at samples, by sample and kind with the beat order kept at a tie.
TEST(ProjectNotes, ListsOfCrowdedTracksFollowTheirOrderRules) {
    // Controller and pitch bend events share one rank, so at a tie they keep their earlier order.
    // The sequencer list is stricter and orders them by status kind.
    const auto rank = [](const TimedMidiEvent& e) {
        return e.kind == MidiEventKind::NoteOff ? 0 : e.kind == MidiEventKind::NoteOn ? 1 : 2;
    };
    InstrumentSourceMap sources;
    const auto add_track = [&](ProjectBuilder& builder, int i) {
        const std::string id = "t" + std::to_string(i);
        // Tracks 1, 4 and 7 are MIDI tracks and the others instruments, so the merge mixes both
        // kinds of target. Only the instruments need a source and get an automation clip.
        if (i % 3 == 1) {
            builder.track(midi_track(id, {crowded_clip(i)}, static_cast<std::uint8_t>(i % 16)));
            return;
        }
        // Runs for the combined project as well as for the single one, and the source depends on
        // the track number alone, so both compiles see the same id.
        sources.emplace(id, AudioSourceId{static_cast<std::uint64_t>(100 + i)});
        builder.track(instrument_track(id, {crowded_clip(i)}))
            .automation_clip(id, automation(midi_cc_target(id, 1), 0.5, 2.0, {point(0.0, 0.0), point(2.0, 1.0, "exp")}));
    };
    for (const int count : {1, 2, 3, 5, 8, 9}) {
        SCOPED_TRACE(std::to_string(count) + " tracks");
        ProjectBuilder all;
        std::vector<CompiledNoteBeat> expected_beats;
        std::vector<MidiRow> expected_samples;
        for (int i = 0; i < count; ++i) {
            add_track(all, i);
            ProjectBuilder alone;
            add_track(alone, i);
            // The track's own order, taken from the compiler itself; the test is about how several
            // lists combine and not about the content of one.
            const auto own = compile_project_notes_beat(alone.build(), sources);
            expected_beats.insert(expected_beats.end(), own.begin(), own.end());
            std::vector<MidiRow> own_samples;
            for (const CompiledNoteBeat& e : own) {
                // Deriving the sample rows from the beat rows works because the notes of
                // crowded_clip last at least half a beat. A note shorter than a sample would be in
                // the beat list but not in the sample list.
                own_samples.push_back({e.target, kTempo.beats_to_samples(48000, e.beat), e.event});
            }
            // Events that round to the same sample are ordered by kind again, and the stable sort
            // leaves equal ones in beat order.
            std::stable_sort(own_samples.begin(), own_samples.end(), [&](const MidiRow& a, const MidiRow& b) {
                return a.sample != b.sample ? a.sample < b.sample : rank(a.event) < rank(b.event);
            });
            // Appended without a merge across tracks, as every track keeps a separate sample list.
            expected_samples.insert(expected_samples.end(), own_samples.begin(), own_samples.end());
        }
        // Relies on the lists having been appended in track order: with equal beat and rank the
        // stable sort keeps the earlier track first.
        std::stable_sort(expected_beats.begin(), expected_beats.end(),
                         [&](const CompiledNoteBeat& a, const CompiledNoteBeat& b) {
                             return a.beat != b.beat ? a.beat < b.beat : rank(a.event) < rank(b.event);
                         });
        EXPECT_EQ(compile_project_notes_beat(all.build(), sources), expected_beats);
        EXPECT_EQ(sample_events(all.build(), sources), expected_samples);
    }
}

TEST(ProjectNotes, AutomationComesFromTheFirstActiveArrangementOnly) {
    ProjectBuilder builder;
    // The track has no clips, so every event counted below must come from automation.
    builder.track(instrument_track("keys", {}));
    builder.automation_clip("keys", automation(midi_cc_target("keys", 1), 0.0, 1.0, {point(0.0, 0.0)}));
    // A second arrangement with the active id. Its clip drives another controller at the same
    // beat, so using both arrangements would give two events instead of one.
    Arrangement duplicate{.id = "arr"};
    add_automation(duplicate, "keys", automation(midi_cc_target("keys", 2), 0.0, 1.0, {point(0.0, 0.0)}));
    builder.project().model.arrangements.push_back(duplicate);
    // A copy, so the change of the active id below leaves the builder's project alone.
    Project project = builder.build();
    EXPECT_EQ(compile_project_notes_beat(project, kSources).size(), 1u);

    // No arrangement has this id, which is not an error: the project just compiles without
    // automation.
    project.model.active_arrangement_id = "missing";
    EXPECT_TRUE(compile_project_notes_beat(project, kSources).empty());
}

} // namespace
