#pragma once
// Which event a full MIDI container gives up for an incoming one. Events that
// end notes (note-offs, all-sound-off, all-notes-off) outrank sustain, which
// outranks everything else; a full container evicts the latest-stored event of
// the lowest class below the incoming event's, or stores nothing. Pure
// functions: any thread, no allocation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "daw/audio_api/timed_midi_event.hpp"

namespace daw::audio_api {

enum class MidiReleaseClass : std::uint8_t {
    Other = 0,   // every other event: controllers, pressure, pitch bend, programs, note-ons
    Sustain = 2, // controller 64
    Release = 3, // note-off, note-on with velocity 0, controller 120 or 123
};

[[nodiscard]] constexpr MidiReleaseClass release_class(const TimedMidiEvent& event) noexcept {
    if (event.is_note_off()) return MidiReleaseClass::Release;
    if (event.kind == MidiEventKind::ControlChange) {
        if (event.data1 == 120 || event.data1 == 123) return MidiReleaseClass::Release;
        if (event.data1 == 64) return MidiReleaseClass::Sustain;
    }
    return MidiReleaseClass::Other;
}

// The index of the event to evict from `stored` for an incoming event of class
// `incoming`, or none when no stored event ranks below it. One backward scan.
[[nodiscard]] constexpr std::optional<std::size_t> find_eviction_victim(
    std::span<const TimedMidiEvent> stored, MidiReleaseClass incoming) noexcept {
    std::optional<std::size_t> victim;
    MidiReleaseClass best = incoming;
    for (std::size_t i = stored.size(); i-- > 0;) {
        const MidiReleaseClass c = release_class(stored[i]);
        if (c < best) {
            best = c;
            victim = i;
            if (c == MidiReleaseClass::Other) break;
        }
    }
    return victim;
}

// Removes `stored[victim]` and inserts `event` after every event at or before
// its offset, moving only the events between the two places. `stored` is in
// frame order and keeps its size.
constexpr void replace_in_frame_order(std::span<TimedMidiEvent> stored, std::size_t victim,
                                      const TimedMidiEvent& event) noexcept {
    const auto first = stored.begin();
    const auto at = std::upper_bound(first, stored.end(), event.frame_offset,
                                     [](std::uint32_t offset, const TimedMidiEvent& e) { return offset < e.frame_offset; });
    const auto gap = first + static_cast<std::ptrdiff_t>(victim);
    if (gap < at) {
        std::move(gap + 1, at, gap);
        *(at - 1) = event;
    } else {
        std::move_backward(at, gap, gap + 1);
        *at = event;
    }
}

} // namespace daw::audio_api
