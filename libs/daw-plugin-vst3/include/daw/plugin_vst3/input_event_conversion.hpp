#pragma once
// Turns the engine's note events (note-on, note-off, poly pressure) into the
// live VST3 events handed to a plug-in. A note-on with velocity 0 counts as a
// note-off everywhere in the engine, so it goes out as one: a plug-in that
// takes the event type literally would otherwise never end the note.
// Pure: any thread, no allocation.

#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/plugin_vst3/abi/events.hpp"

#include <cstdint>
#include <optional>

namespace daw::plugin_vst3 {

// None for every kind that is not a note event.
// Writes the event in place (the processing thread fills its list so, with no
// copy through the stack); false, leaving `out` alone, for every kind that is
// not a note event.
[[nodiscard]] inline bool write_vst3_note_event(const audio_api::TimedMidiEvent& event, abi::int32 note_id,
                                                abi::Event& out) noexcept {
    using audio_api::MidiEventKind;
    const float unit = static_cast<float>(event.data2) / 127.0f;
    std::uint16_t type = 0;
    if (event.is_note_off()) {
        type = abi::kNoteOffEvent;
    } else if (event.kind == MidiEventKind::NoteOn) {
        type = abi::kNoteOnEvent;
    } else if (event.kind == MidiEventKind::PolyPressure) {
        type = abi::kPolyPressureEvent;
    } else {
        return false;
    }
    out = abi::Event{};
    out.busIndex = 0;
    out.sampleOffset = static_cast<abi::int32>(event.frame_offset);
    out.ppqPosition = 0.0;
    out.flags = abi::kIsLive;
    out.type = type;
    if (type == abi::kNoteOffEvent) {
        out.noteOff = {event.channel, event.data1, unit, note_id, 0.0f};
    } else if (type == abi::kNoteOnEvent) {
        out.noteOn = {event.channel, event.data1, 0.0f, unit, 0, note_id};
    } else {
        out.polyPressure = {event.channel, event.data1, unit, note_id};
    }
    return true;
}

// None for every kind that is not a note event.
[[nodiscard]] inline std::optional<abi::Event> vst3_note_event_from_midi(const audio_api::TimedMidiEvent& event,
                                                                         abi::int32 note_id) noexcept {
    abi::Event out{};
    if (!write_vst3_note_event(event, note_id, out)) return std::nullopt;
    return out;
}

} // namespace daw::plugin_vst3
