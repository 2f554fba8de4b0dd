/*
 * Keeps a bounded list of MIDI events in frame order. While there is room an event goes in by
 * offset; once full, the eviction rule picks a stored event of a lower class to give up, or
 * refuses the incoming one.
 */
#include "daw/audio_api/fixed_midi_event_buffer.hpp"

#include <algorithm>

#include "daw/audio_api/midi_eviction.hpp"

namespace daw::audio_api {

MidiBufferOutcome FixedMidiEventBuffer::try_push_in_order_reported(const TimedMidiEvent& event) noexcept {
    if (full()) {
        const auto victim = find_eviction_victim(events_, release_class(event));
        if (!victim) return MidiBufferOutcome{MidiBufferOutcome::Kind::Dropped, {}};
        const TimedMidiEvent removed = events_[*victim];
        replace_in_frame_order(events_, *victim, event);
        return MidiBufferOutcome{MidiBufferOutcome::Kind::Evicted, removed};
    }
    // An equal offset is appended, so events on one frame keep their arrival order. With offsets
    // 0, 10, 10 stored, an incoming 10 goes last and an incoming 5 goes to index 1.
    if (events_.empty() || event.frame_offset >= events_.back().frame_offset) {
        events_.push_back(event);
    } else {
        const auto at = std::upper_bound(
            events_.begin(), events_.end(), event.frame_offset,
            [](std::uint32_t offset, const TimedMidiEvent& e) { return offset < e.frame_offset; });
        events_.insert(at, event);
    }
    return MidiBufferOutcome{MidiBufferOutcome::Kind::Stored, {}};
}

// Frees a place without adding the event: Stored here means only that a place was already free.
MidiBufferOutcome FixedMidiEventBuffer::make_room_for_release_safety(const TimedMidiEvent& event) noexcept {
    if (!full()) return MidiBufferOutcome{MidiBufferOutcome::Kind::Stored, {}};
    const auto victim = find_eviction_victim(events_, release_class(event));
    if (!victim) return MidiBufferOutcome{MidiBufferOutcome::Kind::Dropped, {}};
    const TimedMidiEvent removed = events_[*victim];
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(*victim));
    return MidiBufferOutcome{MidiBufferOutcome::Kind::Evicted, removed};
}

} // namespace daw::audio_api
