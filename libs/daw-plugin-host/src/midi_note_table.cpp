/*
 * Counts, per channel and key, the note-ons not yet matched by a note-off, plus the sustain pedal
 * of each channel, by following a stream of MIDI events. One table can be merged into another, and
 * the queries tell whether anything is still held.
 */
#include "daw/plugin_host/midi_note_table.hpp"

#include <algorithm>

namespace daw::plugin_host {

using audio_api::MidiEventKind;

// Channel and key are clamped to the last valid index, so an odd event cannot index outside the
// table. False means only that a note-on met a full count; a note-off for a key at zero is
// ignored, so counts never wrap below zero.
bool MidiNoteTable::track(const audio_api::TimedMidiEvent& event) noexcept {
    const std::size_t channel = std::min<std::size_t>(event.channel, kMidiChannels - 1);
    const std::size_t key = std::min<std::size_t>(event.data1, kMidiKeys - 1);
    auto& counts = notes[channel];
    if (event.is_note_on()) {
        if (counts[key] == kMaxNoteCount) return false;
        ++counts[key];
    } else if (event.is_note_off()) {
        if (counts[key] > 0) --counts[key];
    } else if (event.kind == MidiEventKind::ControlChange) {
        switch (event.data1) {
        case 64: sustain[channel] = event.data2 >= 64; break;
        // Controller 120 lifts the pedal as well as the notes, while 123 leaves it down.
        case 120:
            counts.fill(0);
            sustain[channel] = false;
            break;
        case 123: counts.fill(0); break;
        default: break;
        }
    }
    return true;
}

void MidiNoteTable::absorb(const MidiNoteTable& other, std::atomic<std::uint64_t>& dropped) noexcept {
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        sustain[channel] = sustain[channel] || other.sustain[channel];
        for (std::size_t key = 0; key < kMidiKeys; ++key) {
            // Added in 32 bits so that the limit check sees the true sum: 40000 + 30000 would wrap
            // to 4464 in 16 bits.
            const std::uint32_t sum = std::uint32_t{notes[channel][key]} + other.notes[channel][key];
            if (sum > kMaxNoteCount) {
                notes[channel][key] = kMaxNoteCount;
                dropped.fetch_add(other.notes[channel][key], std::memory_order_relaxed);
            } else {
                notes[channel][key] = static_cast<std::uint16_t>(sum);
            }
        }
    }
}

bool MidiNoteTable::channel_active(std::size_t channel) const noexcept {
    return sustain[channel] || std::ranges::any_of(notes[channel], [](std::uint16_t count) { return count > 0; });
}

bool MidiNoteTable::empty() const noexcept {
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        if (channel_active(channel)) return false;
    }
    return true;
}

void MidiNoteTable::clear() noexcept {
    sustain.fill(false);
    for (auto& counts : notes) counts.fill(0);
}

} // namespace daw::plugin_host
