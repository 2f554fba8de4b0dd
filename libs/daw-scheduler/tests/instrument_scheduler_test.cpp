/*
 * Checks how compiled note lists become MIDI blocks, one per track and audio window, with
 * positions in samples. Tests write Rows, which lists_of groups by target and scheduler_with
 * loads, and then ask schedule_track_block for one window after another. Between these calls the
 * scheduler keeps a cursor and a set of sounding keys for each track, so windows have to follow
 * one another unless seek or reposition_cursors comes in between. The last tests cover filling a
 * bounded buffer for all tracks, the panic blocks and the delay lookup.
 */
#include "daw/scheduler/instrument_scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace daw::scheduler;
using daw::audio_api::MidiEventBlock;
using daw::audio_api::TimedMidiEvent;
using daw::core::AudioSourceId;
using daw::transport::TempoMap;

// An event with its target spelled out, as the tests write them.
struct Row {
    CompiledTarget target;
    std::uint64_t sample = 0;
    TimedMidiEvent event;
};
Row at(std::uint64_t sample, TimedMidiEvent event, std::string track = "keys",
       AudioSourceId source = AudioSourceId{5000}) {
    return {compiled_target::InstrumentTrack{std::move(track), source}, sample, event};
}
// One list per target, in order of first use.
std::vector<CompiledMidiTrack> lists_of(const std::vector<Row>& rows) {
    std::vector<CompiledMidiTrack> lists;
    for (const Row& row : rows) {
        auto it = std::find_if(lists.begin(), lists.end(),
                               [&](const CompiledMidiTrack& list) { return list.target == row.target; });
        // insert returns an iterator to the new list, which is good even if the vector has moved
        // its storage; the old `it` would not be.
        if (it == lists.end()) it = lists.insert(lists.end(), CompiledMidiTrack{row.target, {}});
        it->events.push_back({row.sample, row.event});
    }
    return lists;
}
// With velocity 0 the scheduler treats this as a release, which several tests use.
TimedMidiEvent on(std::uint8_t key, std::uint8_t velocity = 100, std::uint8_t channel = 0) {
    return TimedMidiEvent::note_on(channel, key, velocity);
}
TimedMidiEvent off(std::uint8_t key, std::uint8_t channel = 0) { return TimedMidiEvent::note_off(channel, key); }
TimedMidiEvent cc(std::uint8_t controller) { return TimedMidiEvent::control_change(0, controller, 1); }
TimedMidiEvent with_offset(TimedMidiEvent e, std::uint32_t offset) {
    e.frame_offset = offset;
    return e;
}
std::vector<TimedMidiEvent> events_of(const MidiEventBlock& block) {
    return {block.events().begin(), block.events().end()};
}

// 120 bpm at 48 kHz: one beat is 24000 samples.
InstrumentScheduler scheduler_with(const std::vector<Row>& events, double beat = 0.0) {
    InstrumentScheduler scheduler;
    scheduler.rebuild_from_compiled(lists_of(events), TempoMap::constant(120.0), 48000, beat);
    return scheduler;
}

TEST(InstrumentScheduler, RebuildTakesInstrumentTracksSortedOffsOnsThenTheRest) {
    const std::vector<Row> events{
        at(100, cc(7)),
        at(100, on(60)),
        {compiled_target::MidiOutputTrack{"out", "port", 3}, 0, on(1)},
        at(100, on(61, 0)), // a velocity-0 note-on is a note-off
        at(50, on(62)),
        at(100, off(62)),
        at(7, on(10), "pads"),
        at(8, off(10), "pads", AudioSourceId{5001}), // grouped by track, whatever node it names
    };
    const InstrumentScheduler scheduler = scheduler_with(events);
    // Sample 100 has four events: the two releases come first in their written order, then the
    // strike, then the controller. A key released and struck on one sample therefore ends up
    // sounding.
    const std::vector<PositionedMidiEvent> expected{{50, on(62)},  {100, on(61, 0)}, {100, off(62)},
                                                    {100, on(60)}, {100, cc(7)}};
    const auto keys = scheduler.track_events("keys");
    EXPECT_EQ(std::vector<PositionedMidiEvent>(keys.begin(), keys.end()), expected);
    EXPECT_EQ(scheduler.track_events("pads").size(), 2u);
    // Lists of one track id merge: at one sample by kind, then the earlier list first.
    const InstrumentScheduler merged =
        scheduler_with({at(7, on(10), "pads"), at(7, on(11), "pads", AudioSourceId{2}),
                        at(7, off(12), "pads", AudioSourceId{2}), at(7, on(13), "pads")});
    // The two lists hold 10, 13 and 11, 12. The release of 12 goes ahead of the strikes, then 10
    // and 13 of the earlier list come before 11, although 11 was written before 13.
    const auto pads = merged.track_events("pads");
    EXPECT_EQ(std::vector<PositionedMidiEvent>(pads.begin(), pads.end()),
              (std::vector<PositionedMidiEvent>{{7, off(12)}, {7, on(10)}, {7, on(13)}, {7, on(11)}}));
    // A MIDI output track is not taken in: it has no cursor, as opposed to the cursor 0 of a known
    // track that has not moved.
    EXPECT_TRUE(scheduler.track_events("out").empty());
    EXPECT_FALSE(scheduler.cursor("out").has_value());
}

TEST(InstrumentScheduler, EmptyWindowOrUnknownTrackGivesNothing) {
    InstrumentScheduler scheduler = scheduler_with({at(100, on(60))});
    // The event at 100 would be overdue in a window at 500, so the cursor still being 0 below
    // shows that an empty or reversed window consumes nothing.
    EXPECT_FALSE(scheduler.schedule_track_block("keys", 500, 500, 0, 0, std::nullopt).has_value());
    EXPECT_FALSE(scheduler.schedule_track_block("keys", 500, 400, 0, 0, std::nullopt).has_value());
    EXPECT_FALSE(scheduler.schedule_track_block("drums", 0, 500, 0, 0, std::nullopt).has_value());
    EXPECT_EQ(scheduler.cursor("keys"), 0u);
}

TEST(InstrumentScheduler, DelayCompensationSendsEventsEarly) {
    InstrumentScheduler scheduler = scheduler_with({at(9400, on(59)), at(10500, on(60)), at(10800, off(60)),
                                                    at(11000, on(61))});
    // The cursor goes to the first event at or after the position, so the one at 9400 itself is
    // still to come.
    scheduler.reposition_cursors(9400, true);
    const auto block = scheduler.schedule_track_block("keys", 9500, 10000, 1000, 42, std::nullopt);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->window_start(), 9500u);
    EXPECT_EQ(block->frame_count(), 500u);
    EXPECT_EQ(block->midi_epoch(), 42u);
    // 9400 is late (effective 8400) and lands on frame 0 before the event at 10500
    // (effective 9500); 10800 lands on frame 300; 11000 waits for the next window.
    EXPECT_EQ(events_of(*block), (std::vector{with_offset(on(59), 0), with_offset(on(60), 0),
                                              with_offset(off(60), 300)}));
    // The window's end plus the delay is 11000, exclusive, so index 3, the event at 11000, is the
    // next one.
    EXPECT_EQ(scheduler.cursor("keys"), 3u);
    // Key 60 was struck and released within the block, which leaves 59.
    EXPECT_EQ(*scheduler.sounding_keys("keys"), (ChannelKeySet{{0, 59}}));
}

TEST(InstrumentScheduler, SeekChasesEveryHeldStrikeOnce) {
    // Beat 1 is sample 24000.
    InstrumentScheduler scheduler = scheduler_with({
        at(0, on(64, 90, 1)),
        at(0, on(60, 80)),
        at(1000, on(60, 100)), // struck twice, never released: two note-ons
        at(2000, on(62, 70)),
        at(3000, on(62, 0)), // released by a velocity-0 note-on
        at(4000, cc(64)),    // controllers are not chased
        at(30000, off(60)),
    });
    // The cursor lands on the release at 30000; the strikes still held before it wait for the next
    // block.
    scheduler.seek(1.0);
    EXPECT_EQ(scheduler.cursor("keys"), 6u);
    const auto first = scheduler.schedule_track_block("keys", 24000, 24256, 0, 0, std::nullopt);
    ASSERT_TRUE(first.has_value());
    // The chased strikes come by channel and key here, not in the order of striking: 64 on channel
    // 1 was written first. Both strikes of 60 keep their own velocity, while the sounding set
    // holds the key once.
    EXPECT_EQ(events_of(*first), (std::vector{on(60, 80), on(60, 100), on(64, 90, 1)}));
    EXPECT_EQ(*scheduler.sounding_keys("keys"), (ChannelKeySet{{0, 60}, {1, 64}}));
    // The first block used up the chase, and the next event is not due before 30000.
    EXPECT_FALSE(scheduler.schedule_track_block("keys", 24256, 24512, 0, 0, std::nullopt).has_value());
}

TEST(InstrumentScheduler, RebuildNeverChasesAndRepositionEmptiesTheSoundingSet) {
    // Beat 1 puts the cursor past the strike at 0, whose key is held until 100000. The rebuild
    // leaves it silent where a seek would strike it.
    InstrumentScheduler scheduler = scheduler_with({at(0, on(60)), at(100000, off(60))}, 1.0);
    EXPECT_FALSE(scheduler.schedule_track_block("keys", 24000, 24256, 0, 0, std::nullopt).has_value());

    scheduler.reposition_cursors(0, true);
    ASSERT_TRUE(scheduler.schedule_track_block("keys", 0, 256, 0, 0, std::nullopt).has_value());
    EXPECT_FALSE(scheduler.sounding_keys("keys")->empty());
    // The release at 100000 has not been handed out, yet the set is emptied by the move itself.
    scheduler.reposition_cursors(50, true);
    EXPECT_TRUE(scheduler.sounding_keys("keys")->empty());
}

TEST(InstrumentScheduler, ARebuildAfterWhatWasHandedOutNeitherRepeatsNorSkips) {
    // An edit while playing rebuilds the lists; blocks up to 2000 (1500 plus a
    // delay of 500) are out already. The cursor goes there, whatever the beat
    // says; a track the old lists did not have starts at the beat.
    const std::vector<Row> events{at(100, on(60)), at(1900, off(60)), at(2000, on(62)), at(2600, off(62)),
                                  at(1200, on(70), "pads")};
    InstrumentScheduler scheduler = scheduler_with({events[0], events[1], events[2], events[3]});
    ASSERT_TRUE(scheduler.schedule_track_block("keys", 0, 1500, 500, 0, std::nullopt).has_value());
    EXPECT_EQ(scheduler.handed_out_until("keys"), 2000u);

    for (const auto cursors :
         {InstrumentScheduler::RebuildCursors::AfterHandedOut, InstrumentScheduler::RebuildCursors::AtBeat}) {
        // Each mode gets its own copy, so both start from the same cursor and handed-out position.
        InstrumentScheduler rebuilt = scheduler;
        // 1000 / 24000 of a beat is sample 1000, before the 2000 already reached, so the two modes
        // put the cursor of "keys" in different places.
        rebuilt.rebuild_from_compiled(lists_of(events), TempoMap::constant(120.0), 48000, 1000.0 / 24000.0, cursors);
        const auto keys = rebuilt.schedule_track_block("keys", 1500, 3000, 0, 0, std::nullopt);
        const auto pads = rebuilt.schedule_track_block("pads", 1500, 3000, 0, 0, std::nullopt);
        ASSERT_TRUE(keys.has_value());
        ASSERT_TRUE(pads.has_value());
        if (cursors == InstrumentScheduler::RebuildCursors::AfterHandedOut) {
            // Samples 2000 and 2600 seen from the window start at 1500.
            EXPECT_EQ(events_of(*keys), (std::vector{with_offset(on(62), 500), with_offset(off(62), 1100)}));
        } else {
            EXPECT_EQ(events_of(*keys).size(), 3u) << "from the beat, the note-off at 1900 goes again";
        }
        // "pads" is new, so both modes start it at sample 1000; its strike at 1200 is late for
        // this window and lands on frame 0.
        EXPECT_EQ(events_of(*pads), std::vector{with_offset(on(70), 0)});
    }
}

TEST(InstrumentScheduler, VoicesHeldBeforeAnIndex) {
    const std::vector<PositionedMidiEvent> events{
        {0, on(60, 80)}, {1, on(60, 100)}, {2, off(60)}, {3, on(61, 0)}, {4, on(2, 5, 3)}, {5, off(2, 3)}};
    // The second argument is how many events from the front are looked at. A release ends the
    // latest strike of its key, so the one at 2 takes velocity 100 away and leaves 80.
    EXPECT_EQ(sounding_voices_before(events, 3), (std::vector<HeldVoice>{{0, 60, 80}}));
    // The release of 61 has no strike to end and changes nothing.
    EXPECT_EQ(sounding_voices_before(events, 5), (std::vector<HeldVoice>{{0, 60, 80}, {3, 2, 5}}));
    // An index past the end stands for the whole list, whose last event ends the voice on channel
    // 3.
    EXPECT_EQ(sounding_voices_before(events, 99), (std::vector<HeldVoice>{{0, 60, 80}}));
}

// Every event the track hands out for [start, end) in windows of `window`
// frames, at its schedule position (window start plus offset).
struct Handed {
    std::uint64_t at = 0;
    TimedMidiEvent event;
    friend bool operator==(const Handed&, const Handed&) = default;
};
// The windows run in order on one scheduler, because its cursor and sounding keys carry over; the
// last window is cut off at `end`.
std::vector<Handed> hand_out(InstrumentScheduler& scheduler, std::uint64_t start, std::uint64_t end,
                             std::uint64_t window, std::uint32_t delay,
                             const std::optional<daw::transport::LoopSamples>& loop) {
    std::vector<Handed> handed;
    for (std::uint64_t from = start; from < end; from += window) {
        const auto block = scheduler.schedule_track_block("keys", from, std::min(end, from + window), delay, 0, loop);
        if (!block) continue;
        for (TimedMidiEvent e : block->events()) {
            const std::uint64_t at = block->window_start() + e.frame_offset;
            // The offset depends on the window size. Once it is part of `at`, one expected list
            // serves for all sizes.
            e.frame_offset = 0;
            handed.push_back({at, e});
        }
    }
    return handed;
}

TEST(InstrumentScheduler, AtTheLoopEndEachTrackWrapsOnThatSample) {
    const daw::transport::LoopSamples loop{1000, 2000};
    const std::vector<Row> rows{
        at(500, on(48)),  at(1000, on(60)), at(1200, off(60)), at(1500, on(62)),
        at(1600, off(62)), at(1900, on(67)), at(2100, off(67)), at(2500, off(48)),
    };
    // The first pass as written; on the loop end's sample (2000) the keys
    // left sounding end and the one held across the loop start is struck
    // again; the second pass plays 1000 samples later.
    const std::vector<Handed> two_passes{
        {500, on(48)},   {1000, on(60)},  {1200, off(60)}, {1500, on(62)}, {1600, off(62)},
        {1900, on(67)},  {2000, off(48)}, {2000, off(67)}, {2000, on(48)}, {2000, on(60)},
        {2200, off(60)}, {2500, on(62)},  {2600, off(62)}, {2900, on(67)},
    };
    // 1000 and 2000 frames end windows on the wrap's sample itself.
    for (const std::uint64_t window : {64u, 256u, 1000u, 1024u, 2000u, 3000u}) {
        for (const std::uint32_t delay : {0u, 37u}) {
            SCOPED_TRACE(std::to_string(window) + " frames, delay " + std::to_string(delay));
            InstrumentScheduler scheduler = scheduler_with(rows);
            std::vector<Handed> expected = two_passes;
            // A delay moves everything earlier by its length, the wrap included: with 37 the
            // events of 2000 go out at 1963.
            for (Handed& h : expected) h.at -= delay;
            // Windows up to the look-ahead's reaching the sample before the next wrap.
            EXPECT_EQ(hand_out(scheduler, 0, 2999 - delay, window, delay, loop), expected);
            // This counts schedule positions, which run on past the loop end instead of jumping
            // back; the delay is already added, so both delays give 2999.
            EXPECT_EQ(scheduler.handed_out_until("keys"), 2999u);
            EXPECT_EQ(*scheduler.sounding_keys("keys"), (ChannelKeySet{{0, 48}, {0, 67}}));
        }
    }
}

TEST(InstrumentScheduler, APositionAtOrPastTheLoopEndPlaysThroughAndASeekStartsTheScheduleOver) {
    const daw::transport::LoopSamples loop{1000, 2000};
    InstrumentScheduler scheduler = scheduler_with({at(1900, on(67)), at(2100, off(67)), at(2500, on(48))});
    // Sample 2000 is the loop end itself, so no wrap follows. The release of 67 is handed out
    // although the sounding set is empty.
    scheduler.reposition_cursors(2000, true);
    EXPECT_EQ(hand_out(scheduler, 2000, 3000, 256, 0, loop), (std::vector<Handed>{{2100, off(67)}, {2500, on(48)}}));
    // After wrapping once, a seek makes schedule positions timeline samples again.
    scheduler.reposition_cursors(1800, true);
    (void)hand_out(scheduler, 1800, 2300, 256, 0, loop);
    scheduler.reposition_cursors(1850, true);
    // The run before went past 2000 and wrapped, which set positions and timeline 1000 apart. The
    // strike coming out at 1900 shows that this shift is gone.
    EXPECT_EQ(hand_out(scheduler, 1850, 1950, 256, 0, loop), (std::vector<Handed>{{1900, on(67)}}));
}

TEST(InstrumentScheduler, LoopPassesAfterManyNotesChaseWithoutWalkingThemAgain) {
    // 20,000 notes, one held across the start of a 3-sample loop behind them.
    std::vector<Row> rows;
    // These pairs make 20,000 events, the last at 39,998. With the strike of 72 at 39,999 that is
    // 20,001 events before the loop start, the number the scan count is held to.
    for (std::uint64_t note = 0; note < 10'000; ++note) {
        rows.push_back(at(note * 4, on(60)));
        rows.push_back(at(note * 4 + 2, off(60)));
    }
    const std::uint64_t loop_start = 40'000;
    rows.push_back(at(loop_start - 1, on(72)));
    // Lies past the loop end at 40,003, so playback does not reach it and 72 stays held at each
    // wrap.
    rows.push_back(at(loop_start + 100, off(72)));
    const daw::transport::LoopSamples loop{loop_start, loop_start + 3};
    InstrumentScheduler scheduler = scheduler_with(rows);
    scheduler.seek(loop_start / 24'000.0);
    // 256-frame windows of 3-sample passes: about 85 wraps each, 8,533 in all.
    const std::uint64_t wraps = 25'600 / 3;
    const std::vector<Handed> handed = hand_out(scheduler, loop_start, loop_start + 25'600, 256, 0, loop);
    EXPECT_EQ(scheduler.chase_events_scanned(), 20'001u) << "the notes before the loop are walked once";
    // The seek's chase, then on every wrap's sample the held key ends and is struck again.
    ASSERT_EQ(handed.size(), 1 + 2 * wraps);
    EXPECT_EQ(handed[0], (Handed{loop_start, on(72)}));
    EXPECT_EQ(handed[1], (Handed{loop_start + 3, off(72)}));
    EXPECT_EQ(handed[2], (Handed{loop_start + 3, on(72)}));
    EXPECT_EQ(handed.back(), (Handed{loop_start + 3 * wraps, on(72)}));
    // Another seek to the loop start reuses what was found.
    scheduler.seek(loop_start / 24'000.0);
    EXPECT_EQ(scheduler.chase_events_scanned(), 20'001u);
}

TEST(InstrumentScheduler, AllTracksIntoABoundedBuffer) {
    InstrumentScheduler scheduler = scheduler_with({at(10, on(60), "a"), at(20, on(61), "b"), at(30, on(62), "c"),
                                                    at(5000, on(63), "silent")});
    const InstrumentSourceMap map{{"a", AudioSourceId{5001}}, {"b", AudioSourceId{5002}},
                                  {"c", AudioSourceId{5003}}, {"silent", AudioSourceId{5004}}};
    SourceDelayMap delays;
    delays.delays[AudioSourceId{5002}] = 15;

    // There is room for two blocks, while three tracks have events in the first 256 samples. Which
    // one is left out is not fixed, so the checks count tracks instead of naming one.
    ScheduledEventBuffer<InstrumentMidiBlock> buffer(2);
    schedule_instrument_midi_blocks_into(0, 256, map, scheduler, 9, delays, std::nullopt, buffer);
    ASSERT_EQ(buffer.items().size(), 2u);
    std::size_t untouched = 0;
    for (const char* id : {"a", "b", "c"}) untouched += scheduler.cursor(id) == 0u ? 1 : 0;
    EXPECT_EQ(untouched, 1u) << "the track left out keeps its cursor";
    // The item sits at the window start; where an event falls within the window is told by its
    // frame offset in the block.
    for (const auto& item : buffer.items()) {
        EXPECT_EQ(item.sample, 0u);
        EXPECT_EQ(item.offset, 0u);
        EXPECT_FALSE(item.payload.panic);
        EXPECT_EQ(item.payload.block.midi_epoch(), 9u);
        // If "b" got in, its event at 20 goes out 15 samples early, on frame 5.
        if (item.payload.source == AudioSourceId{5002}) {
            EXPECT_EQ(item.payload.block.events()[0].frame_offset, 5u);
        }
    }

    // Follows on from the first window, so the event left behind is overdue and goes to frame 0.
    ScheduledEventBuffer<InstrumentMidiBlock> later(8);
    schedule_instrument_midi_blocks_into(256, 256, map, scheduler, 9, delays, std::nullopt, later);
    ASSERT_EQ(later.items().size(), 1u) << "the left-out track is caught up; an empty track gives nothing";
    EXPECT_EQ(later.items()[0].payload.block.events()[0].frame_offset, 0u);

    ScheduledEventBuffer<InstrumentMidiBlock> none(8);
    // First no frames, then a window whose end does not fit in 64 bits. Both must give nothing; a
    // wrapped end would lie before the start.
    schedule_instrument_midi_blocks_into(512, 0, map, scheduler, 9, delays, std::nullopt, none);
    schedule_instrument_midi_blocks_into(~0ULL - 10, 256, map, scheduler, 9, delays, std::nullopt, none);
    EXPECT_TRUE(none.items().empty());
}

TEST(InstrumentScheduler, PanicBlocksHoldEveryNoteOff) {
    for (std::uint32_t frames : {0u, 256u}) {
        const MidiEventBlock block = build_plugin_panic_block(4800, frames, 3);
        // 16 channels of 128 keys, stored channel by channel: index 129 is 1 * 128 + 1, so channel
        // 1, key 1.
        ASSERT_EQ(block.size(), 2048u);
        // A length of 0 is raised to 1, so the block still has a frame for its releases.
        EXPECT_EQ(block.frame_count(), frames == 0 ? 1u : frames);
        EXPECT_EQ(block.window_start(), 4800u);
        EXPECT_EQ(block.midi_epoch(), 3u);
        EXPECT_EQ(block.events()[0], off(0, 0));
        EXPECT_EQ(block.events()[129], off(1, 1));
        EXPECT_EQ(block.events()[2047], off(127, 15));
    }
    // Start plus length overflows here, so the length must not be derived from a wrapped end.
    EXPECT_EQ(build_plugin_panic_block(~0ULL, 256, 0).frame_count(), 256u);

    const InstrumentSourceMap map{{"a", AudioSourceId{5001}}, {"b", AudioSourceId{5002}}};
    // Two tracks compete for one place: a full buffer limits panic blocks as well.
    ScheduledEventBuffer<InstrumentMidiBlock> buffer(1);
    schedule_plugin_panic_blocks_into(0, 128, map, 1, buffer);
    ASSERT_EQ(buffer.items().size(), 1u);
    EXPECT_TRUE(buffer.items()[0].payload.panic);
}

TEST(DelayCompensation, UnknownSourcesHaveNoDelay) {
    SourceDelayMap delays;
    // Looking up a source without an entry gives 0, so tracks need not be registered to play
    // undelayed.
    EXPECT_EQ(delays.delay_samples_for(AudioSourceId{1}), 0u);
    delays.delays[AudioSourceId{1}] = 64;
    EXPECT_EQ(delays.delay_samples_for(AudioSourceId{1}), 64u);
    EXPECT_EQ(delays.delay_samples_for(AudioSourceId{2}), 0u);
    // Gives 0 for the same source that has 64 in the map above.
    EXPECT_EQ(NoDelayCompensation{}.delay_samples_for(AudioSourceId{1}), 0u);
}

} // namespace
