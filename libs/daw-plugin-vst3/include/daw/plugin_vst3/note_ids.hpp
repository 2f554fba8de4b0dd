#pragma once
// The note ids one instance hands its plug-in: each sounding (channel, key) has
// an id no other sounding note of the instance has, carried by its note-on, its
// note-offs and its poly pressure, so a plug-in that ends voices by id ends only
// that note. Events for a key with no known note-on carry -1. Used by the thread
// that processes the instance; no allocation, no failure.

#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/plugin_vst3/abi/base.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace daw::plugin_vst3 {

inline constexpr abi::int32 kNoNoteId = -1;

class NoteIds {
public:
    NoteIds() noexcept { clear(); }

    // The id for a note event, after taking it into account: a note-on opens
    // its key (or stacks on it, keeping the key's id), a note-off (a note-on of
    // velocity 0 included) closes one stacked note. Other events give -1.
    [[nodiscard]] abi::int32 take(const audio_api::TimedMidiEvent& event) noexcept {
        using audio_api::MidiEventKind;
        const std::size_t at = slot(event.channel, event.data1);
        if (event.is_note_off()) {
            const abi::int32 id = ids_[at];
            if (stacked_[at] > 0 && --stacked_[at] == 0) ids_[at] = kNoNoteId;
            return id;
        }
        switch (event.kind) {
        case MidiEventKind::NoteOn:
            if (stacked_[at] == 0) {
                // The slot keeps ids of different keys apart; the generation in the
                // upper bits keeps a key's notes apart over time.
                constexpr std::uint32_t kGenerations = (std::uint32_t{1} << 31) / kKeys;
                ids_[at] = static_cast<abi::int32>(at + kKeys * (generation_++ % kGenerations));
            }
            if (stacked_[at] < std::numeric_limits<std::uint16_t>::max()) ++stacked_[at];
            return ids_[at];
        case MidiEventKind::PolyPressure: return ids_[at];
        default: return kNoNoteId;
        }
    }
    // Forgets every note, as a plug-in does when it is activated again.
    void clear() noexcept;

private:
    static constexpr std::size_t kKeys = 16 * 128;
    [[nodiscard]] static std::size_t slot(std::uint8_t channel, std::uint8_t key) noexcept {
        return std::size_t{std::min<std::uint8_t>(channel, 15)} * 128 + std::min<std::uint8_t>(key, 127);
    }

    std::array<abi::int32, kKeys> ids_{};
    std::array<std::uint16_t, kKeys> stacked_{};
    std::uint32_t generation_ = 0; // makes a key's next note differ from its last one
};

} // namespace daw::plugin_vst3
