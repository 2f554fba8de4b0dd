#pragma once
// What an instrument has received and not released, and the releases that
// settle it: the instrument node's no-hanging-notes bookkeeping. Audio thread;
// no allocation. Releases are written without touching the table: it is
// lowered only once the instrument has taken them, so a failed call owes them still.

#include <span>

#include "daw/audio_api/fixed_midi_event_buffer.hpp"
#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/plugin_host/midi_note_table.hpp"

namespace daw::plugin_host {

// Applies events the instrument took; counts saturate at 65535 and 0.
void update_instrument_ownership(MidiNoteTable& owned, std::span<const audio_api::TimedMidiEvent> events) noexcept;

// Writes, at offset 0, a pedal-off for each held pedal and a note-off for each
// owed note, or above 4048 owed events a pedal-off, all-notes-off and
// all-sound-off on every channel. False when the buffer refused one of them.
bool push_direct_instrument_releases(audio_api::FixedMidiEventBuffer& buffer, const MidiNoteTable& owned) noexcept;

inline constexpr std::uint64_t kDirectReleaseLimit = 4048; // leaves room for the 48 controllers

} // namespace daw::plugin_host
