#include "korvanel/midi_file/midi_file_clip.hpp"

#include "daw/transport/transport_json.hpp"

namespace korvanel::midi_file {

void write_json(json::JsonWriter& writer, const MidiFileNote& note) {
    writer.begin_object();
    writer.field("pitch", note.pitch);
    writer.field("velocity", note.velocity);
    writer.field("startBeat", note.start_beat);
    writer.field("lengthBeats", note.length_beats);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MidiFileClip& clip) {
    writer.begin_object();
    writer.field("notes", clip.notes);
    writer.field("lengthBeats", clip.length_beats);
    writer.field_if_not_empty("tempoMap", clip.tempo_map);
    writer.field_if_not_empty("timeSignatureMap", clip.time_signature_map);
    writer.end_object();
}

} // namespace korvanel::midi_file
