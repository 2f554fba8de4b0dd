#pragma once
// The note ids one instance hands its plug-in: each sounding (channel, key) has
// an id no other sounding note of the instance has, carried by its note-on, its
// note-offs and its poly pressure, so a plug-in that ends voices by id ends only
// that note. Events for a key with no known note-on carry -1. Used by the thread
// that processes the instance; no allocation, no failure.

#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/plugin_vst3/abi/base.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace daw::plugin_vst3 {

inline constexpr abi::int32 kNoNoteId = -1;

class NoteIds {
public:
    NoteIds() noexcept { clear(); }

    // The id for a note event, after taking it into account: a note-on opens
    // its key (or stacks on it, keeping the key's id), a note-off (a note-on of
    // velocity 0 included) closes one stacked note. Other events give -1.
    [[nodiscard]] abi::int32 take(const audio_api::TimedMidiEvent& event) noexcept;
    // Forgets every note, as a plug-in does when it is activated again.
    void clear() noexcept;

private:
    static constexpr std::size_t kKeys = 16 * 128;
    [[nodiscard]] static std::size_t slot(std::uint8_t channel, std::uint8_t key) noexcept;

    std::array<abi::int32, kKeys> ids_{};
    std::array<std::uint16_t, kKeys> stacked_{};
    std::uint32_t generation_ = 0; // makes a key's next note differ from its last one
};

} // namespace daw::plugin_vst3
