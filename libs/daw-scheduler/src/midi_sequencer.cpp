/*
 * Plays a beat-ordered list of MIDI events to a command sink, up to a beat the caller gives with
 * each flush. A rebuild or seek places the cursor, and each flush sends the queued chase notes
 * first and then the events from the cursor on. Sent messages update the set of ringing notes,
 * from which the release calls build their note-offs. A second set holds notes that a rebuild
 * found already under way but never started, so that their note-offs can be dropped.
 */
#include "daw/scheduler/midi_sequencer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "daw/core/fatal_invariant.hpp"

namespace daw::scheduler::midi_scheduler {

namespace {

// By MIDI convention a note-on with velocity 0 is a note-off: 0x93 with data2 of 64 starts a note
// on channel 3, with data2 of 0 it ends one.
bool is_note_on(const ScheduledEvent& e) { return (e.status >> 4) == 0x9 && e.data2 > 0; }
bool is_note_off(const ScheduledEvent& e) {
    return (e.status >> 4) == 0x8 || ((e.status >> 4) == 0x9 && e.data2 == 0);
}
// The port is part of the key, so the same channel and key on two ports are two notes.
NoteKey note_of(const ScheduledEvent& e) {
    return NoteKey{static_cast<std::uint8_t>(e.status & 0x0F), e.data1, e.port};
}

// A NaN beat sorts with +infinity so the order stays a strict weak order.
double sort_key(double beat) { return std::isnan(beat) ? std::numeric_limits<double>::infinity() : beat; }

// The number of events before `beat`: the first event at or after it.
std::size_t events_before(std::span<const ScheduledEvent> events, double beat) {
    // Events with a NaN beat sort last and compare false, so they count as not before any beat. If
    // `beat` itself is NaN the result is 0.
    return static_cast<std::size_t>(
        std::partition_point(events.begin(), events.end(), [beat](const ScheduledEvent& e) { return e.beat < beat; }) -
        events.begin());
}

void send_message(MidiCommandSink& sink, const EventTarget& port, const ScheduledEvent& e) {
    sink.send(MidiCommand{MidiCommand::Send{port, {e.status, e.data1, e.data2}, e.byte_count}});
}

} // namespace

// Ringing is a set, not a count: a key struck twice is cleared by its first note-off. Other
// messages leave it alone.
void track_ringing(NoteKeySet& ringing, const ScheduledEvent& message) {
    if (is_note_on(message)) {
        ringing.insert(note_of(message));
    } else if (is_note_off(message)) {
        ringing.erase(note_of(message));
    }
}

// Finds the notes held at `beat` by replaying what comes before it, each note-off cancelling the
// latest note-on of its key. Each note left over becomes a three-byte note-on at `beat` with its
// original velocity.
std::vector<ScheduledEvent> chase_events_at(std::span<const ScheduledEvent> events, double beat) {
    std::map<NoteKey, std::vector<std::uint8_t>> stacks;
    for (const ScheduledEvent& e : events.first(events_before(events, beat))) {
        if (is_note_on(e)) {
            stacks[note_of(e)].push_back(e.data2);
        } else if (is_note_off(e)) {
            const auto it = stacks.find(note_of(e));
            if (it != stacks.end() && !it->second.empty()) it->second.pop_back();
        }
    }
    std::vector<ScheduledEvent> chased;
    for (const auto& [note, velocities] : stacks) {
        for (std::uint8_t velocity : velocities) {
            chased.push_back(
                ScheduledEvent{beat, note.port, static_cast<std::uint8_t>(0x90 | note.channel), note.key, velocity, 3});
        }
    }
    // The port is not compared, so equal notes on different ports stay in the map's NoteKey order.
    std::stable_sort(chased.begin(), chased.end(), [](const ScheduledEvent& a, const ScheduledEvent& b) {
        return std::tie(a.status, a.data1, a.data2) < std::tie(b.status, b.data1, b.data2);
    });
    return chased;
}

// Checks the ports before anything is replaced. Unlike seek it queues no chase notes, and it
// forgets ringing notes without ending them.
void Sequencer::rebuild_from_events(SequencerEvents events, double beat) {
    for (const ScheduledEvent& e : events.events) {
        if (e.port >= events.ports.size()) core::fatal_invariant("sequencer event names a port outside its table");
    }
    // At one beat note-offs (0x8) come before note-ons (0x9), and those before the rest.
    const auto before = [](const ScheduledEvent& a, const ScheduledEvent& b) {
        const double ka = sort_key(a.beat), kb = sort_key(b.beat);
        if (ka != kb) return ka < kb;
        return (a.status >> 4) < (b.status >> 4);
    };
    if (!std::is_sorted(events.events.begin(), events.events.end(), before)) {
        std::stable_sort(events.events.begin(), events.events.end(), before);
    }
    ports_ = std::move(events.ports);
    events_ = std::move(events.events);
    cursor_ = events_before(events_, beat);
    ringing_.clear();
    unstarted_.clear();
    pending_.clear();
}

// Swaps the events while notes ring. A note goes on if its port is still in the table and the new
// events hold it at `beat`; otherwise it gets a note-off.
void Sequencer::rebuild_while_sounding(SequencerEvents events, double beat, MidiCommandSink& sink) {
    // Port indices name the table they came with; a sounding note is known by its port's name.
    std::vector<std::pair<EventTarget, NoteKey>> sounding;
    // Collected first, as the rebuild replaces ports_ and clears ringing_.
    for (const NoteKey& note : ringing_) sounding.emplace_back(ports_[note.port], note);
    rebuild_from_events(std::move(events), beat);
    const NoteKeySet held = chase_keys_at(beat);
    for (auto& [port, note] : sounding) {
        const auto index = std::ranges::find(ports_, port);
        if (index != ports_.end()) {
            // If a port moves from index 0 to 2, its ringing notes are now known by index 2.
            const NoteKey renumbered{note.channel, note.key, static_cast<std::uint32_t>(index - ports_.begin())};
            if (held.contains(renumbered)) {
                ringing_.insert(renumbered);
                continue;
            }
        }
        send_message(sink, port, ScheduledEvent{0.0, 0, static_cast<std::uint8_t>(0x80 | note.channel), note.key, 0, 3});
    }
    // These notes began before the cursor, so their note-ons will not be sent; send_and_track
    // drops the note-offs that follow.
    for (const NoteKey& note : held) {
        if (!ringing_.contains(note)) unstarted_.insert(note);
    }
}

// Sends nothing and forgets the ringing notes, so release_ringing has to come first if they are to
// end.
void Sequencer::seek(double beat) {
    cursor_ = events_before(events_, beat);
    ringing_.clear();
    unstarted_.clear();
    pending_ = chase_events_at(events_, beat);
}

void Sequencer::send_and_track(MidiCommandSink& sink, const ScheduledEvent& message) {
    // Either kind of message removes the note from unstarted_, but only the note-off is swallowed.
    // A note-on goes out as usual, and its own note-off then passes too.
    if ((is_note_on(message) || is_note_off(message)) && unstarted_.erase(note_of(message)) > 0 &&
        is_note_off(message)) {
        return;
    }
    send_message(sink, ports_[message.port], message);
    track_ringing(ringing_, message);
}

template <typename BeforeLimit>
void Sequencer::flush(MidiCommandSink& sink, BeforeLimit before_limit) {
    std::vector<ScheduledEvent> pending = std::move(pending_);
    pending_.clear();
    for (const ScheduledEvent& message : pending) send_and_track(sink, message);
    while (cursor_ < events_.size() && before_limit(events_[cursor_].beat)) {
        send_and_track(sink, events_[cursor_]);
        ++cursor_;
    }
}

// Leaves events exactly at `beat` for a later call, whereas flush_through sends them.
void Sequencer::flush_until(MidiCommandSink& sink, double beat) {
    flush(sink, [beat](double b) { return b < beat; });
}

void Sequencer::flush_through(MidiCommandSink& sink, double beat) {
    flush(sink, [beat](double b) { return b <= beat; });
}

void Sequencer::release_ringing(MidiCommandSink& sink) { release_ringing_except({}, sink); }

// Notes in `keep` get no note-off, and ringing_ is empty afterwards either way.
void Sequencer::release_ringing_except(const NoteKeySet& keep, MidiCommandSink& sink) {
    const NoteKeySet ringing = std::move(ringing_);
    ringing_.clear();
    for (const NoteKey& note : ringing) {
        if (keep.contains(note)) continue;
        send_message(sink, ports_[note.port],
                     ScheduledEvent{0.0, note.port, static_cast<std::uint8_t>(0x80 | note.channel), note.key, 0, 3});
    }
}

// Covers `start` but not `end`, so adjacent ranges share no event.
NoteKeySet Sequencer::note_ons_in_range(double start, double end) const {
    NoteKeySet notes;
    for (std::size_t i = events_before(events_, start); i < events_.size() && events_[i].beat < end; ++i) {
        if (is_note_on(events_[i])) notes.insert(note_of(events_[i]));
    }
    return notes;
}

// Stacked strikes of one key, which chase_events_at lists separately, count once here.
NoteKeySet Sequencer::chase_keys_at(double beat) const {
    NoteKeySet notes;
    for (const ScheduledEvent& e : chase_events_at(events_, beat)) notes.insert(note_of(e));
    return notes;
}

} // namespace daw::scheduler::midi_scheduler
