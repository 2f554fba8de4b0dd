#pragma once
// The sequencer that plays the project's compiled MIDI to the hardware MIDI
// outputs on a timeline of quarter-note beats. It sends due messages through a
// MidiCommandSink, keeps the notes sounding on each output so they can be
// silenced on stop, seek or loop wrap, and chases notes (never controllers or
// other messages) at a new position. Engine worker thread only; nothing here
// blocks or fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "daw/scheduler/midi_command_sink.hpp"

namespace daw::scheduler::midi_scheduler {

// The output port by name; none means every output port the system lists.
using EventTarget = std::optional<std::string>;

// One outgoing MIDI message on the beat timeline; `port` indexes the port
// table of the list it belongs to, so no message carries a name.
struct ScheduledEvent {
    double beat = 0.0;
    std::uint32_t port = 0;
    std::uint8_t status = 0; // the low nibble is the channel of channel messages
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t byte_count = 3; // how many of status, data1, data2 are sent

    friend bool operator==(const ScheduledEvent&, const ScheduledEvent&) = default;
};

// The messages of a sequencer and the ports they name.
struct SequencerEvents {
    std::vector<EventTarget> ports;
    std::vector<ScheduledEvent> events;

    friend bool operator==(const SequencerEvents&, const SequencerEvents&) = default;
};

// A sounding note: the same key on the same channel is one note per port.
struct NoteKey {
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
    std::uint32_t port = 0;

    friend auto operator<=>(const NoteKey&, const NoteKey&) = default;
};

using NoteKeySet = std::set<NoteKey>;

class Sequencer {
public:
    // Takes the events over (sorting them when they are not in order), places
    // the cursor at `beat` and forgets sounding and pending notes. Sends
    // nothing: callers release first. Every event must name a port of the
    // table; one that does not stops the process.
    void rebuild_from_events(SequencerEvents events, double beat);
    // The same while the sounding notes play on (an edit while playing): those
    // the new events hold across `beat` on the same output keep sounding and
    // end with the new events' note-offs, the others get a note-off now, and a
    // note the new events hold across `beat` that was not sounding sends no
    // note-off when its end comes.
    void rebuild_while_sounding(SequencerEvents events, double beat, MidiCommandSink& sink);
    // Places the cursor at `beat`, forgets sounding notes without note-offs and
    // queues the chase note-ons of `beat` for the next flush.
    void seek(double beat);
    // Sends what is pending, then every event before `beat`.
    void flush_until(MidiCommandSink& sink, double beat);
    // As flush_until, but events at exactly `beat` are sent too.
    void flush_through(MidiCommandSink& sink, double beat);
    // A note-off for every sounding note.
    void release_ringing(MidiCommandSink& sink);
    // A note-off for every sounding note not in `keep`; the kept ones are
    // forgotten too.
    void release_ringing_except(const NoteKeySet& keep, MidiCommandSink& sink);

    // The notes struck by events in [start, end).
    [[nodiscard]] NoteKeySet note_ons_in_range(double start, double end) const;
    // The notes chasing at `beat` would strike.
    [[nodiscard]] NoteKeySet chase_keys_at(double beat) const;

    [[nodiscard]] std::span<const ScheduledEvent> events() const noexcept { return events_; }
    [[nodiscard]] std::span<const EventTarget> ports() const noexcept { return ports_; }
    [[nodiscard]] std::size_t cursor() const noexcept { return cursor_; }
    [[nodiscard]] std::span<const ScheduledEvent> pending() const noexcept { return pending_; }
    [[nodiscard]] const NoteKeySet& ringing() const noexcept { return ringing_; }

private:
    template <typename BeforeLimit>
    void flush(MidiCommandSink& sink, BeforeLimit before_limit);
    void send_and_track(MidiCommandSink& sink, const ScheduledEvent& message);

    std::vector<EventTarget> ports_;
    std::vector<ScheduledEvent> events_;
    std::size_t cursor_ = 0;
    std::vector<ScheduledEvent> pending_;
    NoteKeySet ringing_;
    NoteKeySet unstarted_; // their next note-off is not sent
};

// The chase note-ons at `beat` over a sorted event list: one per strike still
// held before `beat` (velocity stacks per note), sorted by status, key and
// velocity (then port), each at `beat`.
[[nodiscard]] std::vector<ScheduledEvent> chase_events_at(std::span<const ScheduledEvent> events, double beat);

// Updates the sounding notes for one sent message.
void track_ringing(NoteKeySet& ringing, const ScheduledEvent& message);

} // namespace daw::scheduler::midi_scheduler
