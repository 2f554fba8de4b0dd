/*
 * Turns a timed MIDI event into a live VST3 event on bus 0, and returns nullopt for kinds other
 * than note-on, note-off and poly pressure.
 */
#include "daw/plugin_vst3/input_event_conversion.hpp"

namespace daw::plugin_vst3 {

std::optional<abi::Event> vst3_note_event_from_midi(const audio_api::TimedMidiEvent& event,
                                                     abi::int32 note_id) noexcept {
    using audio_api::MidiEventKind;
    abi::Event out{};
    out.busIndex = 0;
    out.sampleOffset = static_cast<abi::int32>(event.frame_offset);
    out.ppqPosition = 0.0;
    out.flags = abi::kIsLive;
    // Scales a 7-bit data byte to 0 to 1: 127 gives 1.0 and 64 about 0.504.
    const float unit = static_cast<float>(event.data2) / 127.0f;
    // Tested before the switch, so an event that counts as a note-off is sent as one whatever its
    // kind.
    if (event.is_note_off()) {
        out.type = abi::kNoteOffEvent;
        out.noteOff = {event.channel, event.data1, unit, note_id, 0.0f};
        return out;
    }
    switch (event.kind) {
    case MidiEventKind::NoteOn:
        out.type = abi::kNoteOnEvent;
        out.noteOn = {event.channel, event.data1, 0.0f, unit, 0, note_id};
        return out;
    case MidiEventKind::PolyPressure:
        out.type = abi::kPolyPressureEvent;
        out.polyPressure = {event.channel, event.data1, unit, note_id};
        return out;
    default: return std::nullopt;
    }
}

} // namespace daw::plugin_vst3
