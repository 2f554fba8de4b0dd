/*
 * Converts notes to and from JSON through one field table, and writes whole clips field by field.
 */
#include "korvanel/midi_file/midi_file_clip.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/transport/transport_json.hpp"

namespace korvanel::midi_file {
namespace {

// The order counts: a note may also come as an array matched by position, so [60, 100, 0, 1.5] is
// pitch 60, velocity 100, start 0 and length 1.5.
constexpr auto note_fields = json::fields<MidiFileNote>(
    "struct MidiFileNote", json::required("pitch", &MidiFileNote::pitch),
    json::required("velocity", &MidiFileNote::velocity), json::required("startBeat", &MidiFileNote::start_beat),
    json::required("lengthBeats", &MidiFileNote::length_beats));

} // namespace

DAW_JSON_RECORD(MidiFileNote, note_fields)

void write_json(json::JsonWriter& writer, const MidiFileClip& clip) {
    writer.begin_object();
    writer.field("notes", clip.notes);
    writer.field("lengthBeats", clip.length_beats);
    writer.field_if_not_empty("tempoMap", clip.tempo_map);
    writer.field_if_not_empty("timeSignatureMap", clip.time_signature_map);
    writer.end_object();
}

} // namespace korvanel::midi_file
