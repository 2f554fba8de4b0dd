#pragma once
// The audio thread's fixed-size MIDI event list (plug-in MIDI input and output,
// MIDI processor chains): 4096 events in frame order, all reserved when the
// buffer is made on a control thread. Its operations never allocate; when full
// they evict less important events to keep those that end notes, and say so
// in their outcome. One owner thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/audio_api/timed_midi_event.hpp"

namespace daw::audio_api {

inline constexpr std::size_t kFixedMidiEventCapacity = 4096;

// Stored (or, for make_room_for_release_safety, room exists), stored after
// evicting `event`, or not stored.
struct MidiBufferOutcome {
    enum class Kind : std::uint8_t { Stored, Evicted, Dropped };
    Kind kind = Kind::Stored;
    TimedMidiEvent event{}; // the evicted event

    friend constexpr bool operator==(const MidiBufferOutcome&, const MidiBufferOutcome&) = default;
};

class FixedMidiEventBuffer {
public:
    FixedMidiEventBuffer() { events_.reserve(kFixedMidiEventCapacity); }
    // A copy reserves all slots too; a moved-from buffer must not be used again.
    FixedMidiEventBuffer(const FixedMidiEventBuffer& other) : FixedMidiEventBuffer() {
        events_.assign(other.events_.begin(), other.events_.end());
    }
    FixedMidiEventBuffer& operator=(const FixedMidiEventBuffer& other) {
        events_.assign(other.events_.begin(), other.events_.end());
        return *this;
    }
    FixedMidiEventBuffer(FixedMidiEventBuffer&&) noexcept = default;
    FixedMidiEventBuffer& operator=(FixedMidiEventBuffer&&) noexcept = default;
    ~FixedMidiEventBuffer() = default;

    // Appends, or sorts in after every event at or before its offset when the
    // event arrives out of order.
    MidiBufferOutcome try_push_in_order_reported(const TimedMidiEvent& event) noexcept;
    // Frees one slot for a release-class `event` without storing it; the caller
    // stores it next.
    MidiBufferOutcome make_room_for_release_safety(const TimedMidiEvent& event) noexcept;
    void clear() noexcept { events_.clear(); }

    [[nodiscard]] std::span<const TimedMidiEvent> events() const noexcept { return events_; }
    [[nodiscard]] std::size_t size() const noexcept { return events_.size(); }
    [[nodiscard]] bool empty() const noexcept { return events_.empty(); }
    [[nodiscard]] bool full() const noexcept { return events_.size() >= kFixedMidiEventCapacity; }

private:
    std::vector<TimedMidiEvent> events_;
};

} // namespace daw::audio_api
