#pragma once
// Turns the engine's note events (note-on, note-off, poly pressure) into the
// live VST3 events handed to a plug-in. A note-on with velocity 0 counts as a
// note-off everywhere in the engine, so it goes out as one: a plug-in that
// takes the event type literally would otherwise never end the note.
// Pure: any thread, no allocation.

#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/plugin_vst3/abi/events.hpp"

#include <optional>

namespace daw::plugin_vst3 {

// None for every kind that is not a note event.
[[nodiscard]] std::optional<abi::Event> vst3_note_event_from_midi(const audio_api::TimedMidiEvent& event,
                                                                  abi::int32 note_id) noexcept;

} // namespace daw::plugin_vst3
