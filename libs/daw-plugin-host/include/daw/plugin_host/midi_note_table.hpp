#pragma once
// Which notes and sustain pedals one MIDI sender owes its receiver: per channel
// and key the note-ons sent minus the note-offs, and per channel whether the
// pedal is held. Counts saturate at 65535 and 0. A plain value with no
// allocation; one owner thread (the audio thread) at a time.

#include <array>
#include <atomic>
#include <cstdint>

#include "daw/audio_api/timed_midi_event.hpp"

namespace daw::plugin_host {

inline constexpr std::size_t kMidiChannels = 16;
inline constexpr std::size_t kMidiKeys = 128;
inline constexpr std::uint16_t kMaxNoteCount = 65535;

struct MidiNoteTable {
    std::array<bool, kMidiChannels> sustain{};
    std::array<std::array<std::uint16_t, kMidiKeys>, kMidiChannels> notes{};

    // Applies one sent event; false for a note-on whose count was already
    // saturated (it is not counted). Channels above 15 count as 15, keys above
    // 127 as 127.
    bool track(const audio_api::TimedMidiEvent& event) noexcept;

    // Adds `other` into this table, OR-ing its pedals. A sum that overflows
    // leaves 65535 and adds `other`'s count to `dropped`.
    void absorb(const MidiNoteTable& other, std::atomic<std::uint64_t>& dropped) noexcept;

    [[nodiscard]] bool empty() const noexcept;
    [[nodiscard]] bool channel_active(std::size_t channel) const noexcept;
    void clear() noexcept;
};

} // namespace daw::plugin_host
