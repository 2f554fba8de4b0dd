/*
 * Checks the beat-positioned messages compiled for external MIDI ports: their bytes, their order,
 * and which tracks and lanes contribute. The first tests call schedule_cc_lanes directly, which
 * appends one clip's lanes to a vector for a given channel and port number. The rest compile whole
 * projects with compile_sequencer_events, where notes, lanes and automation clips of the MIDI
 * tracks end up in one list beside a table of port names. sequencer_rows turns port numbers back
 * into names for the comparisons.
 */
#include "korvanel/playback_compiler/midi_out_events.hpp"

#include "compiled_rows.hpp"
#include "project_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace korvanel::playback;
using namespace korvanel::playback::testing;

TEST(MidiOutEvents, LaneValuesInTheWireLayout) {
    struct Case {
        const char* name;
        ClipCcLane lane;
        ScheduledEvent expected;
    };
    const std::uint32_t port = 5;
    // The clip starts at beat 2 and the point lies at beat 1 within it, hence beat 3 throughout.
    // Values above the range are limited rather than wrapped: 20000 becomes 16383, which is 0x7F
    // and 0x7F, and controller value 200 becomes 127. For 300 the two bytes are 300 & 0x7F = 44
    // and 300 >> 7 = 2.
    const Case cases[] = {
        // 7-bit LSB then MSB, unlike the instrument layout.
        {"pitch bend 8192", lane(MessageType::PitchBend, 0, {{1.0, 8192}}), {3.0, port, 0xE2, 0, 64, 3}},
        {"pitch bend 20000", lane(MessageType::PitchBend, 0, {{1.0, 20000}}), {3.0, port, 0xE2, 0x7F, 0x7F, 3}},
        {"pitch bend 300", lane(MessageType::PitchBend, 0, {{1.0, 300}}), {3.0, port, 0xE2, 300 & 0x7F, 300 >> 7, 3}},
        {"cc 200", lane(MessageType::Cc, 74, {{1.0, 200}}), {3.0, port, 0xB2, 74, 127, 3}},
        {"channel aftertouch 90", lane(MessageType::ChannelAftertouch, 0, {{1.0, 90}}), {3.0, port, 0xD2, 90, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScheduledEvent> out;
        // The arguments after the clip are the channel, which fills the low four bits of the
        // status, and the port number, which is copied into the event.
        schedule_cc_lanes(clip(2.0, 4.0, {}, {c.lane}), 2, port, out);
        EXPECT_EQ(out, std::vector{c.expected});
    }
}

TEST(MidiOutEvents, RenderedLanesReplaceTheClipsOwn) {
    MidiClip with_rendered = clip(0.0, 4.0, {}, {lane(MessageType::Cc, 1, {{0.0, 1}})});
    with_rendered.rendered_cc_lanes = std::vector{lane(MessageType::Cc, 2, {{0.0, 2}})};
    MidiClip with_empty = clip(0.0, 4.0, {}, {lane(MessageType::Cc, 3, {{0.0, 3}})});
    // A rendered list that is present but empty counts as no rendering, so the clip's own lane
    // still plays.
    with_empty.rendered_cc_lanes = std::vector<ClipCcLane>{};
    std::vector<ScheduledEvent> out;
    // Both calls append to the same vector, so the first event comes from the rendered lane
    // (controller 2) and the second from the fallback (controller 3).
    schedule_cc_lanes(with_rendered, 0, 0, out);
    schedule_cc_lanes(with_empty, 0, 0, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data1, 2);
    EXPECT_EQ(out[1].data1, 3);
}

TEST(MidiOutEvents, OrderAtOneBeatFollowsTheStatusKind) {
    // Listed in the reverse of the expected order, all at beat 1.
    const std::vector<ClipCcLane> lanes{lane(MessageType::PitchBend, 0, {{1.0, 8192}}),
                                        lane(MessageType::ChannelAftertouch, 0, {{1.0, 5}}),
                                        lane(MessageType::Cc, 7, {{1.0, 100}})};
    auto track = midi_track("out", {clip(0.0, 4.0, {note(1.0, 1.0, 62), note(0.0, 1.0, 60)}, lanes)}, 1);
    const Project project = ProjectBuilder{}.track(track).build();
    std::vector<std::uint8_t> statuses;
    for (const ScheduledEvent& e : compile_sequencer_events(project).events) {
        if (e.beat == 1.0) statuses.push_back(e.status);
    }
    // The upper four bits decide the order: note-off, note-on, controller, channel aftertouch,
    // pitch bend. The low bits are the track's channel 1. The note-off belongs to the note of
    // pitch 60 that began at beat 0.
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{0x81, 0x91, 0xB1, 0xD1, 0xE1}));
}

TEST(MidiOutEvents, AMidiCcClipShadowsItsControllerOnItsChannel) {
    // Track channel 3; a lane CC 7 at beats 1 and 5, a CC 8 at beat 1; the
    // automation clip for CC 7 covers beats 0 to 2.
    const MidiClip lanes =
        clip(0.0, 8.0, {}, {lane(MessageType::Cc, 7, {{1.0, 10}, {5.0, 10}}), lane(MessageType::Cc, 8, {{1.0, 20}})});
    struct Case {
        const char* name;
        std::optional<std::uint8_t> automation_channel;
        std::vector<std::pair<double, std::uint8_t>> expected; // (beat, status) of the CC 7 messages
    };
    // On the same channel the lane's message at beat 1 falls inside the automation clip and is
    // dropped, while the one at beat 5 survives. On channel 4 the clip shadows nothing, so its own
    // message at beat 0 joins both lane messages. Only the low four bits of the channel count: 19
    // & 0x0F = 3.
    const Case cases[] = {
        {"on the track channel", 3, {{0.0, 0xB3}, {5.0, 0xB3}}},
        {"without a channel: the track's", std::nullopt, {{0.0, 0xB3}, {5.0, 0xB3}}},
        {"on another channel", 4, {{0.0, 0xB4}, {1.0, 0xB3}, {5.0, 0xB3}}},
        {"channel 19 is 3", 19, {{0.0, 0xB3}, {5.0, 0xB3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = midi_track("out", {lanes}, 3);
        track.midi_output = "Synth A";
        const Project project = ProjectBuilder{}
                                    .track(track)
                                    .automation_clip("out", automation(midi_cc_target("out", 7, c.automation_channel),
                                                                       0.0, 2.0, {point(0.0, 0.5)}))
                                    .build();
        std::vector<std::pair<double, std::uint8_t>> cc7;
        std::size_t cc8 = 0;
        // The loop sorts messages by controller number, which is their first data byte, so the
        // shadowed controller and the untouched one are checked apart.
        for (const SequencerRow& e : sequencer_rows(compile_sequencer_events(project))) {
            EXPECT_EQ(e.port, EventTarget("Synth A"));
            if (e.data1 == 7) cc7.emplace_back(e.beat, e.status);
            if (e.data1 == 8) ++cc8;
        }
        EXPECT_EQ(cc7, c.expected);
        EXPECT_EQ(cc8, 1u) << "another controller stays";
    }
}

TEST(MidiOutEvents, MidiCcClipMessagesCarryTheClipsValues) {
    const Project project =
        ProjectBuilder{}
            .track(midi_track("out", {}, 2))
            .automation_clip("out", automation(midi_cc_target("out", 74), 4.0, 2.0,
                                               {point(0.0, 0.0), point(1.0, 1.0, "hold"), point(2.0, 0.25)}))
            .build();
    const auto events = sequencer_rows(compile_sequencer_events(project));
    // Besides protecting the indexing below, four events guarantee that the loop at the end sees
    // at least one interpolated message between the hold and the last point.
    ASSERT_GE(events.size(), 4u);
    // Point beats count from the clip start at beat 4, and the target names no channel, so the
    // track's channel 2 is used.
    EXPECT_EQ(events[0], (SequencerRow{std::nullopt, 4.0, 0xB2, 74, 0, 3}));
    // The curve of a point shapes the stretch that leads up to it: no messages lie between beats 4
    // and 5, and the value arrives in one step.
    EXPECT_EQ(events[1], (SequencerRow{std::nullopt, 5.0, 0xB2, 74, 127, 3})) << "a hold jumps at its point";
    // 0.25 * 127 is 31.75, which rounds to 32.
    EXPECT_EQ(events.back(), (SequencerRow{std::nullopt, 6.0, 0xB2, 74, 32, 3}));
    // 1.0 down to 0.25 over one beat: new values only, never the end value early.
    for (std::size_t i = 2; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].status, 0xB2);
        EXPECT_LT(events[i].data2, events[i - 1].data2);
        EXPECT_GT(events[i].data2, 32);
        EXPECT_GT(events[i].beat, 5.0);
        EXPECT_LT(events[i].beat, 6.0);
    }
}

TEST(MidiOutEvents, EachPortIsNamedOnceInAscendingOrder) {
    const auto track = [](std::string id, std::optional<std::string> port, std::uint8_t pitch) {
        auto t = midi_track(std::move(id), {clip(0.0, 4.0, {note(0.0, 1.0, pitch)})});
        t.midi_output = std::move(port);
        return t;
    };
    const Project project = ProjectBuilder{}
                                .track(track("one", "Synth B", 60))
                                .track(track("two", std::nullopt, 61))
                                .track(track("three", "Synth A", 62))
                                .track(track("four", "Synth B", 63))
                                .track(track("five", "", 64))
                                .build();
    const SequencerEvents list = compile_sequencer_events(project);
    // The unnamed port sorts before any name, an empty name is treated as unnamed, and "Synth B"
    // appears once although two tracks use it.
    EXPECT_EQ(list.ports, (std::vector<EventTarget>{std::nullopt, "Synth A", "Synth B"}));
    std::vector<std::pair<EventTarget, std::uint8_t>> note_ons;
    for (const SequencerRow& e : sequencer_rows(list)) {
        // These tracks use channel 0, so 0x90 picks out exactly the note-ons.
        if (e.status == 0x90) note_ons.emplace_back(e.port, e.data1);
    }
    EXPECT_EQ(note_ons, (std::vector<std::pair<EventTarget, std::uint8_t>>{
                            {"Synth B", 60}, {std::nullopt, 61}, {"Synth A", 62}, {"Synth B", 63}, {std::nullopt, 64}}))
        << "at one beat and kind, tracks in document order";
}

// However many tracks meet at one beat, the list is each track's own list (as
// it compiles alone) merged by beat and status kind, the earlier track first
// at a tie.
TEST(MidiOutEvents, TracksMergeByBeatAndKindInDocumentOrder) {
    // Even tracks go to "Synth A" and odd ones to the unnamed port, so the merge has to interleave
    // ports as well as tracks. The same function fills the combined project and the single-track
    // one, which keeps the two comparable.
    const auto add_track = [](ProjectBuilder& builder, int i) {
        const std::string id = "t" + std::to_string(i);
        auto track = midi_track(id, {crowded_clip(i)}, static_cast<std::uint8_t>(i % 16));
        if (i % 2 == 0) track.midi_output = "Synth A";
        builder.track(track).automation_clip(
            id, automation(midi_cc_target(id, 1), 0.0, 2.0, {point(0.0, 0.0), point(2.0, 1.0, "scurve")}));
    };
    for (const int count : {1, 2, 3, 5, 8, 9}) {
        SCOPED_TRACE(std::to_string(count) + " tracks");
        ProjectBuilder all;
        std::vector<SequencerRow> expected;
        for (int i = 0; i < count; ++i) {
            add_track(all, i);
            ProjectBuilder alone;
            add_track(alone, i);
            // Compiling the track alone gives its own order, and appending the lists in track
            // order prepares the tie rule for the sort below.
            const auto own = sequencer_rows(compile_sequencer_events(alone.build()));
            expected.insert(expected.end(), own.begin(), own.end());
        }
        // The sort must be stable: messages with equal beat and kind keep the order in which they
        // were appended, so the earlier track stays first.
        std::stable_sort(expected.begin(), expected.end(), [](const SequencerRow& a, const SequencerRow& b) {
            // Shifting the channel away keeps it out of the order. Comparing whole status bytes
            // would put a note-on on channel 3 (0x93) before one on channel 5 (0x95) whatever
            // their tracks.
            return a.beat != b.beat ? a.beat < b.beat : (a.status >> 4) < (b.status >> 4);
        });
        EXPECT_EQ(sequencer_rows(compile_sequencer_events(all.build())), expected);
    }
}

TEST(MidiOutEvents, MutedTracksAndInstrumentsSendNothing) {
    auto muted = midi_track("out", {clip(0.0, 4.0, {note(0.0, 1.0)}, {lane(MessageType::Cc, 1, {{0.0, 5}})})});
    muted.mute = true;
    const Project project =
        ProjectBuilder{}
            .track(muted)
            .track(instrument_track("keys", {clip(0.0, 4.0, {note(0.0, 1.0)}, {lane(MessageType::Cc, 1, {{0.0, 5}})})}))
            .automation_clip("out", automation(midi_cc_target("out", 1), 0.0, 1.0, {point(0.0, 0.5)}))
            .build();
    // Comparing with a default-constructed value also requires the port table to be empty, so a
    // muted track does not even leave its port name behind. Muting stops the notes, the lanes and
    // the automation clip alike.
    EXPECT_EQ(compile_sequencer_events(project), SequencerEvents{});
}

} // namespace
