/*
 * Turns compiled MIDI tracks into blocks of note events for instruments, one playback window at a
 * time. A rebuild sorts each track's events and sets its cursor; a window then takes the events
 * from the cursor up to its own end plus the source's delay, converts them to frame offsets and
 * moves the cursor on. Event samples are song positions, and a per-track shift, which grows by the
 * loop length at each wrap, turns them into schedule positions. Placed notes also update the
 * track's set of sounding keys, from which a wrap learns which notes to end. A seek or a wrap
 * strikes again the notes held at the new position.
 */
#include "daw/scheduler/instrument_scheduler.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>

namespace daw::scheduler {

namespace {

using audio_api::MidiEventBlock;
using audio_api::TimedMidiEvent;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The test subtracts from the maximum because a + b could wrap before it was compared: with b =
// 10, an a above kU64Max - 10 gives kU64Max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

ChannelKey key_of(const TimedMidiEvent& e) noexcept { return {e.channel, e.data1}; }

// At one sample, note-offs first, then note-ons, then everything else.
int kind_rank(const TimedMidiEvent& e) noexcept {
    // A key struck again on the sample where its last note ends depends on this order: with the
    // note-on first, sounding_voices_before would pop the new velocity and keep the old one.
    if (e.is_note_off()) return 0;
    if (e.is_note_on()) return 1;
    return 2;
}

// The number of events before `sample`: the first event at or after it.
std::size_t events_before(std::span<const PositionedMidiEvent> events, std::uint64_t sample) noexcept {
    // The binary search needs events sorted by sample, which rebuild_from_compiled ensures. For
    // samples 0, 480, 480, 960 and a `sample` of 480 the result is 1, so both events at 480 are
    // still to play.
    return static_cast<std::size_t>(
        std::partition_point(events.begin(), events.end(),
                             [sample](const PositionedMidiEvent& e) { return e.sample < sample; }) -
        events.begin());
}

} // namespace

// Replays the first `index` events with a stack of velocities per channel and key. A note-off pops
// the latest note-on, so on 100, on 80, off leaves one voice at velocity 100. A key struck twice
// without a note-off yields two voices, and an index past the end reads the whole list.
std::vector<HeldVoice> sounding_voices_before(std::span<const PositionedMidiEvent> events, std::size_t index) {
    std::map<ChannelKey, std::vector<std::uint8_t>> stacks;
    for (const PositionedMidiEvent& e : events.first(std::min(index, events.size()))) {
        if (e.event.is_note_on()) {
            stacks[key_of(e.event)].push_back(e.event.data2);
        } else if (e.event.is_note_off()) {
            // Uses find rather than operator[] so that a note-off without a note-on is ignored and
            // adds no entry.
            const auto it = stacks.find(key_of(e.event));
            if (it != stacks.end() && !it->second.empty()) it->second.pop_back();
        }
    }
    std::vector<HeldVoice> voices;
    for (const auto& [note, velocities] : stacks) {
        for (std::uint8_t velocity : velocities) voices.push_back({note.channel, note.key, velocity});
    }
    std::sort(voices.begin(), voices.end());
    return voices;
}

// The constant map gives seek something to convert beats with until the first rebuild supplies the
// real one.
InstrumentScheduler::InstrumentScheduler() : tempo_map_(transport::TempoMap::constant(120.0)) {}

const InstrumentScheduler::Track* InstrumentScheduler::find(std::string_view track_id) const {
    const auto it = tracks_.find(track_id);
    return it == tracks_.end() ? nullptr : &it->second;
}

// Keeps the last answer per track, since a loop wraps to the same index on each pass and would
// otherwise replay the events from the start each time. The scan counter grows only when the
// answer is computed anew. The reference holds until a call for another index or a rebuild.
const std::vector<HeldVoice>& InstrumentScheduler::voices_held_before(Track& track, std::size_t index) {
    if (track.held_index != index) {
        track.held_voices = sounding_voices_before(track.events, index);
        track.held_index = index;
        chase_events_scanned_ += std::min(index, track.events.size());
    }
    return track.held_voices;
}

// Replaces the tracks, tempo map and sample rate. Tracks start at `beat`, placed `schedule_offset`
// later in the schedule, except that with AfterHandedOut a track whose id existed before goes on
// from where its events were last handed out. No held notes are struck again here.
void InstrumentScheduler::rebuild_from_compiled(std::vector<CompiledMidiTrack> tracks,
                                                const transport::TempoMap& tempo_map, std::uint32_t sample_rate,
                                                double beat, RebuildCursors cursors, std::uint64_t schedule_offset) {
    // `until` is a schedule position with the shift included, so until - shift gives the song
    // position reached.
    struct HandedOut {
        std::uint64_t until = 0;
        std::uint64_t shift = 0;
    };
    std::unordered_map<std::string, HandedOut, StringHash, std::equal_to<>> handed_out;
    if (cursors == RebuildCursors::AfterHandedOut) {
        // Has to be read before tracks_ is cleared below; with other cursor modes the map stays
        // empty and the last loop does nothing.
        for (const auto& [id, track] : tracks_) handed_out.emplace(id, HandedOut{track.handed_out_until, track.shift});
    }
    tracks_.clear();
    tempo_map_ = tempo_map;
    sample_rate_ = sample_rate;
    const auto before = [](const PositionedMidiEvent& a, const PositionedMidiEvent& b) {
        if (a.sample != b.sample) return a.sample < b.sample;
        return kind_rank(a.event) < kind_rank(b.event);
    };
    for (CompiledMidiTrack& compiled : tracks) {
        auto* instrument = std::get_if<compiled_target::InstrumentTrack>(&compiled.target);
        if (instrument == nullptr) continue;
        std::vector<PositionedMidiEvent>& events = compiled.events;
        // Input already in order skips the sort. The sort is stable, so events equal in sample and
        // kind keep the order they were compiled in.
        if (!std::is_sorted(events.begin(), events.end(), before)) {
            std::stable_sort(events.begin(), events.end(), before);
        }
        const auto [it, inserted] = tracks_.try_emplace(std::move(instrument->track_id));
        if (inserted) {
            it->second.events = std::move(events);
            continue;
        }
        // Two tracks of one id play as one, the earlier first at a tie.
        std::vector<PositionedMidiEvent> merged;
        merged.reserve(it->second.events.size() + events.size());
        std::merge(it->second.events.begin(), it->second.events.end(), events.begin(), events.end(),
                   std::back_inserter(merged), before);
        it->second.events = std::move(merged);
    }
    // Needs the new tempo map and sample rate, both set above, and resets each shift to 0, so the
    // offset can only be applied afterwards.
    reposition_cursors(tempo_map_.beats_to_samples(sample_rate_, beat), true);
    for (auto& [id, track] : tracks_) {
        track.shift = schedule_offset;
        track.handed_out_until = saturating_add(track.handed_out_until, schedule_offset);
    }
    for (const auto& [id, kept] : handed_out) {
        const auto it = tracks_.find(id);
        if (it == tracks_.end()) continue;
        // The cursor is found again by position, as an index into the old events means nothing in
        // the new ones: until 5000 with shift 2000 resumes at the first new event at or after
        // 3000.
        it->second.cursor = events_before(it->second.events, saturating_sub(kept.until, kept.shift));
        it->second.handed_out_until = kept.until;
        it->second.shift = kept.shift;
    }
}

void InstrumentScheduler::seek(double beat) {
    reposition_cursors(tempo_map_.beats_to_samples(sample_rate_, beat), false);
}

// Forgets the sounding keys without sending note-offs for them, and returns the shift to 0, so
// song and schedule positions coincide again. Unless skip_chase is set, the notes held at `sample`
// are queued for the next window.
void InstrumentScheduler::reposition_cursors(std::uint64_t sample, bool skip_chase) {
    for (auto& [id, track] : tracks_) {
        track.pending_chase.clear();
        track.sounding.clear();
        track.cursor = events_before(track.events, sample);
        track.handed_out_until = sample;
        track.shift = 0;
        if (skip_chase) continue;
        for (const HeldVoice& voice : voices_held_before(track, track.cursor)) {
            track.pending_chase.push_back(
                {sample, TimedMidiEvent::note_on(voice.channel, voice.key, voice.velocity, 0)});
        }
    }
}

// Hands out the track's events for schedule positions from `start` up to but excluding `end`, or
// nothing if the track is unknown, the window is empty or no event lands in it. With a loop from
// 1000 to 3000 and a window from 2900 to 3412 at no delay or shift, events from 2900 to 2999 play
// first. At 3000 the shift becomes 2000 and the cursor returns to song position 1000, whose events
// land at offset 100.
std::optional<MidiEventBlock> InstrumentScheduler::schedule_track_block(
    std::string_view track_id, std::uint64_t start, std::uint64_t end, std::uint32_t delay, std::uint64_t midi_epoch,
    const std::optional<transport::LoopSamples>& loop) {
    const auto it = tracks_.find(track_id);
    if (it == tracks_.end() || end <= start) return std::nullopt;
    Track& track = it->second;

    // Reads ahead by the delay, because place moves each event that much earlier.
    const std::uint64_t limit = saturating_add(end, delay);
    // The schedule position of the track's next loop wrap, while it has not passed the loop end.
    const auto next_wrap = [&]() -> std::optional<std::uint64_t> {
        // A track already at or past the loop end plays on without wrapping.
        if (!loop || saturating_sub(track.handed_out_until, track.shift) >= loop->end) return std::nullopt;
        return saturating_add(loop->end, track.shift);
    };
    const auto at_of = [&](const PositionedMidiEvent& e) { return saturating_add(e.sample, track.shift); };
    // Most windows of most tracks hold nothing: only those with events due, or a wrap, get a block.
    const std::optional<std::uint64_t> first_wrap = next_wrap();
    // A wrap exactly on the limit counts as due, while an event there waits for the next window.
    const bool due = !track.pending_chase.empty() || (first_wrap && *first_wrap <= limit) ||
                     (track.cursor < track.events.size() && at_of(track.events[track.cursor]) < limit);
    if (!due) {
        // The position advances even through silence, since next_wrap and a later AfterHandedOut
        // rebuild work from it.
        track.handed_out_until = std::max(track.handed_out_until, limit);
        return std::nullopt;
    }

    const auto frames = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(end - start, std::numeric_limits<std::uint32_t>::max()));
    MidiEventBlock block = MidiEventBlock::with_capacity(kInstrumentBlockCapacity);
    block.set_window(start, frames);
    block.set_midi_epoch(midi_epoch);
    const std::uint32_t last_offset = frames == 0 ? 0 : frames - 1;

    // `at` is the event's schedule position.
    const auto place = [&](std::uint64_t at, const TimedMidiEvent& e) {
        // The set is updated even for an event deferred below; placing that event again next time
        // inserts or erases the same key, with the same outcome.
        if (e.is_note_on()) {
            track.sounding.insert(key_of(e));
        } else if (e.is_note_off()) {
            track.sounding.erase(key_of(e));
        }
        // For a window from 1000 to 1512, delay 100 and a frame_offset of 0, an event at 1300
        // takes effect at 1200 and gets offset 200, while one at 1050 gives 950 and lands on the
        // first frame.
        const std::uint64_t effective = saturating_sub(at, saturating_add(e.frame_offset, delay));
        // The deferred event is stored under the current shift so that at_of restores it: after a
        // wrap at 3000 with shift 2000 it is kept as 1000, and 1000 + 2000 gives 3000 again.
        if (effective >= end) {
            // Only a wrap's events fall past the window, when it ends on the wrap: they open the next one.
            track.pending_chase.push_back({saturating_sub(at, track.shift), e});
            return;
        }
        TimedMidiEvent placed = e;
        // Late events, and chase notes after a seek, land on the first frame.
        const std::uint64_t offset = effective < start ? 0 : effective - start;
        placed.frame_offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, last_offset));
        (void)block.try_insert_sorted_bounded(placed);
    };

    // Taken out of the track first, because place may append to pending_chase during the loop.
    const std::vector<PositionedMidiEvent> chase = std::move(track.pending_chase);
    track.pending_chase.clear();
    for (const PositionedMidiEvent& e : chase) place(at_of(e), e.event);

    for (;;) {
        const std::optional<std::uint64_t> wrap = next_wrap();
        // Events at or beyond the loop end do not play in this pass, even when the limit lies past
        // it.
        const std::uint64_t stop = wrap ? std::min(limit, *wrap) : limit;
        while (track.cursor < track.events.size() && at_of(track.events[track.cursor]) < stop) {
            place(at_of(track.events[track.cursor]), track.events[track.cursor].event);
            ++track.cursor;
        }
        // The maximum keeps the position from moving back when the delay shrinks between windows.
        track.handed_out_until = std::max(track.handed_out_until, stop);
        if (!wrap || limit < *wrap) break;
        // On the loop end's sample what the pass leaves sounding ends, and the
        // next pass begins with the notes held at the loop start.
        const std::vector<ChannelKey> left_sounding = track.sounding.sorted();
        track.shift = saturating_add(track.shift, loop->length());
        track.cursor = events_before(track.events, loop->start);
        track.handed_out_until = *wrap;
        // The old notes end before the held ones begin, so a key in both groups is struck afresh.
        for (const ChannelKey key : left_sounding) place(*wrap, TimedMidiEvent::note_off(key.channel, key.key, 0, 0));
        for (const HeldVoice& voice : voices_held_before(track, track.cursor)) {
            place(*wrap, TimedMidiEvent::note_on(voice.channel, voice.key, voice.velocity, 0));
        }
    }

    // A wrap can be due and still yield nothing, when no note is held or its events were all
    // deferred.
    if (block.empty()) return std::nullopt;
    return block;
}

// Null for an unknown track. The pointer refers to the live set, which changes with each block and
// is destroyed by a rebuild.
const ChannelKeySet* InstrumentScheduler::sounding_keys(std::string_view track_id) const {
    const Track* track = find(track_id);
    return track == nullptr ? nullptr : &track->sounding;
}

std::span<const PositionedMidiEvent> InstrumentScheduler::track_events(std::string_view track_id) const {
    const Track* track = find(track_id);
    return track == nullptr ? std::span<const PositionedMidiEvent>{} : std::span(track->events);
}

std::optional<std::size_t> InstrumentScheduler::cursor(std::string_view track_id) const {
    const Track* track = find(track_id);
    return track == nullptr ? std::nullopt : std::optional(track->cursor);
}

std::optional<std::uint64_t> InstrumentScheduler::handed_out_until(std::string_view track_id) const {
    const Track* track = find(track_id);
    return track == nullptr ? std::nullopt : std::optional(track->handed_out_until);
}

// `sample` is a song position without any shift. A note starting exactly there does not count as
// held, while one ending exactly there does.
ChannelKeySet InstrumentScheduler::keys_held_across(std::string_view track_id, std::uint64_t sample) const {
    ChannelKeySet keys;
    const Track* track = find(track_id);
    if (track == nullptr) return keys;
    for (const HeldVoice& voice : sounding_voices_before(track->events, events_before(track->events, sample))) {
        keys.insert({voice.channel, voice.key});
    }
    return keys;
}

// A rebuild leaves the sounding sets empty. This puts back the keys from `before` that the new
// events still hold at `sample`, so that the next loop wrap ends them.
void InstrumentScheduler::keep_sounding_held_across(std::string_view track_id, const ChannelKeySet& before,
                                                    std::uint64_t sample) {
    const auto it = tracks_.find(track_id);
    if (it == tracks_.end()) return;
    const ChannelKeySet held = keys_held_across(track_id, sample);
    it->second.sounding.merge(before.without(before.without(held))); // before and held
}

void schedule_instrument_midi_blocks_into(std::uint64_t start, std::uint32_t frames,
                                          const InstrumentSourceMap& instrument_map, InstrumentScheduler& scheduler,
                                          std::uint64_t midi_epoch, const DelayCompensationSource& delay_source,
                                          const std::optional<transport::LoopSamples>& loop,
                                          ScheduledEventBuffer<InstrumentMidiBlock>& buffer) {
    // The second test keeps start + frames below from overflowing.
    if (frames == 0 || start > kU64Max - frames) return;
    for (const auto& [track_id, source] : instrument_map) {
        // Checked before the track is scheduled, since scheduling moves its cursor and a block
        // with no room would be lost. Tracks not reached keep their place, and their events come
        // late, on the first frame of a later window.
        if (buffer.is_full()) return;
        const std::uint32_t delay = delay_source.delay_samples_for(source);
        auto block = scheduler.schedule_track_block(track_id, start, start + frames, delay, midi_epoch, loop);
        if (!block) continue;
        if (buffer.is_full()) return;
        buffer.push({start, 0, InstrumentMidiBlock{std::move(*block), source, false}});
    }
}

// Builds a block with a note-off for each of the 128 keys on each of the 16 channels, 2048 in all,
// on the window's first frame.
MidiEventBlock build_plugin_panic_block(std::uint64_t start, std::uint32_t frames, std::uint64_t midi_epoch) {
    MidiEventBlock block = MidiEventBlock::with_capacity(kPanicBlockEvents);
    // An empty window is widened to one frame so the note-offs have a frame to land on.
    const std::uint32_t length = frames == 0 ? 1 : frames;
    // A transport parked at the very end of the sample range still gets a valid window.
    block.set_window(std::min(start, kU64Max - length), length);
    block.set_midi_epoch(midi_epoch);
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        for (std::uint8_t key = 0; key < 128; ++key) block.push_in_order(TimedMidiEvent::note_off(channel, key, 0, 0));
    }
    return block;
}

// Works from the instrument map alone and leaves the scheduler's cursors and sounding keys as they
// were. Once the buffer is full, the remaining instruments get no block.
void schedule_plugin_panic_blocks_into(std::uint64_t start, std::uint32_t frames,
                                       const InstrumentSourceMap& instrument_map, std::uint64_t midi_epoch,
                                       ScheduledEventBuffer<InstrumentMidiBlock>& buffer) {
    for (const auto& [track_id, source] : instrument_map) {
        if (buffer.is_full()) return;
        buffer.push({start, 0, InstrumentMidiBlock{build_plugin_panic_block(start, frames, midi_epoch), source, true}});
    }
}

} // namespace daw::scheduler
