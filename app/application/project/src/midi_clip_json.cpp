/*
 * Maps MIDI clips, their notes and their render snapshots to and from JSON. Each struct has its
 * own key table, and the clip table reaches the other two through its notes and renderSnapshot
 * members, so all three records have to be registered.
 */
#include "korvanel/project/midi_clip.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto note_fields = json::fields<MidiNote>(
    "struct MidiNote", json::required("id", &MidiNote::id), json::required("pitch", &MidiNote::pitch),
    json::required("velocity", &MidiNote::velocity), json::required("startBeat", &MidiNote::start_beat),
    json::required("lengthBeats", &MidiNote::length_beats));

constexpr auto render_snapshot_fields = json::fields<RenderSnapshot>(
    "struct RenderSnapshot", json::required("codeHash", &RenderSnapshot::code_hash),
    json::required("notesHash", &RenderSnapshot::notes_hash), json::optional("libsHash", &RenderSnapshot::libs_hash));

// The plain notes are required, while code, renderedNotes and renderSnapshot are optional, so a
// clip without any code is complete with its id, position, length and notes.
constexpr auto midi_clip_fields = json::fields<MidiClip>(
    "struct MidiClip", json::required("id", &MidiClip::id), json::required("startBeat", &MidiClip::start_beat),
    json::required("lengthBeats", &MidiClip::length_beats), json::required("notes", &MidiClip::notes),
    json::optional("name", &MidiClip::name), json::optional("code", &MidiClip::code),
    json::optional("renderedNotes", &MidiClip::rendered_notes),
    json::optional("renderSnapshot", &MidiClip::render_snapshot), json::defaulted("ccLanes", &MidiClip::cc_lanes),
    json::optional("renderedCcLanes", &MidiClip::rendered_cc_lanes));

} // namespace

DAW_JSON_RECORD(MidiNote, note_fields)
DAW_JSON_RECORD(RenderSnapshot, render_snapshot_fields)
DAW_JSON_RECORD(MidiClip, midi_clip_fields)

} // namespace korvanel::project
