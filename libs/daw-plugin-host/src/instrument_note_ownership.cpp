/*
 * Keeps a table of the notes and pedals an instrument holds in step with the events sent to it,
 * and writes the events that let go of them into a MIDI buffer. Writing the releases only reads
 * the table, so the counts stay as they were until the caller changes them.
 */
#include "daw/plugin_host/instrument_note_ownership.hpp"

namespace daw::plugin_host {

using audio_api::MidiBufferOutcome;
using audio_api::TimedMidiEvent;

void update_instrument_ownership(MidiNoteTable& owned, std::span<const TimedMidiEvent> events) noexcept {
    // Saturation needs no report here: the instrument has the event either way.
    for (const TimedMidiEvent& event : events) (void)owned.track(event);
}

// A key counted twice gets two note-offs. Returns false at the first event the buffer drops; what
// was pushed before it stays in the buffer.
bool push_direct_instrument_releases(audio_api::FixedMidiEventBuffer& buffer, const MidiNoteTable& owned) noexcept {
    std::uint64_t notes = 0;
    std::uint64_t pedals = 0;
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        for (const std::uint16_t count : owned.notes[channel]) notes += count;
        if (owned.sustain[channel]) ++pedals;
    }
    if (notes + pedals == 0) return true;
    const auto stored = [&buffer](const TimedMidiEvent& event) {
        return buffer.try_push_in_order_reported(event).kind != MidiBufferOutcome::Kind::Dropped;
    };
    // Above the limit three controllers per channel stand in for the single note-offs, so the
    // number of events no longer grows with the notes held.
    if (notes + pedals > kDirectReleaseLimit) {
        for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
            const auto ch = static_cast<std::uint8_t>(channel);
            for (const std::uint8_t controller : {64, 123, 120}) {
                if (!stored(TimedMidiEvent::control_change(ch, controller, 0))) return false;
            }
        }
        return true;
    }
    // Pedals go up before the note-offs, because a note released under a held sustain pedal rings
    // on.
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        if (owned.sustain[channel] && !stored(TimedMidiEvent::control_change(static_cast<std::uint8_t>(channel), 64, 0))) {
            return false;
        }
    }
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        for (std::size_t key = 0; key < kMidiKeys; ++key) {
            for (std::uint16_t n = owned.notes[channel][key]; n > 0; --n) {
                if (!stored(TimedMidiEvent::note_off(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(key)))) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace daw::plugin_host
