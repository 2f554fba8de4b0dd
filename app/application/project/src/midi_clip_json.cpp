#include "korvanel/project/midi_clip.hpp"

namespace korvanel::project {

json::ReadResult<MidiNote> read_json(json::Tag<MidiNote>, const json::Value& value, const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct MidiNote");
    MidiNote note;
    note.id = r.required<std::string>("id");
    note.pitch = r.required<std::uint8_t>("pitch");
    note.velocity = r.required<std::uint8_t>("velocity");
    note.start_beat = r.required<double>("startBeat");
    note.length_beats = r.required<double>("lengthBeats");
    return r.finish(std::move(note));
}

void write_json(json::JsonWriter& writer, const MidiNote& note) {
    writer.begin_object();
    writer.field("id", note.id);
    writer.field("pitch", note.pitch);
    writer.field("velocity", note.velocity);
    writer.field("startBeat", note.start_beat);
    writer.field("lengthBeats", note.length_beats);
    writer.end_object();
}

json::ReadResult<RenderSnapshot> read_json(json::Tag<RenderSnapshot>, const json::Value& value,
                                           const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct RenderSnapshot");
    RenderSnapshot snapshot;
    snapshot.code_hash = r.required<std::string>("codeHash");
    snapshot.notes_hash = r.required<std::string>("notesHash");
    snapshot.libs_hash = r.optional<std::string>("libsHash");
    return r.finish(std::move(snapshot));
}

void write_json(json::JsonWriter& writer, const RenderSnapshot& snapshot) {
    writer.begin_object();
    writer.field("codeHash", snapshot.code_hash);
    writer.field("notesHash", snapshot.notes_hash);
    writer.field("libsHash", snapshot.libs_hash);
    writer.end_object();
}

json::ReadResult<MidiClip> read_json(json::Tag<MidiClip>, const json::Value& value, const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct MidiClip");
    MidiClip clip;
    clip.id = r.required<std::string>("id");
    clip.start_beat = r.required<double>("startBeat");
    clip.length_beats = r.required<double>("lengthBeats");
    clip.notes = r.required<std::vector<MidiNote>>("notes");
    clip.name = r.optional<std::string>("name");
    clip.code = r.optional<std::string>("code");
    clip.rendered_notes = r.optional<std::vector<MidiNote>>("renderedNotes");
    clip.render_snapshot = r.optional<RenderSnapshot>("renderSnapshot");
    clip.cc_lanes = r.value_or("ccLanes", std::vector<ClipCcLane>{});
    clip.rendered_cc_lanes = r.optional<std::vector<ClipCcLane>>("renderedCcLanes");
    return r.finish(std::move(clip));
}

void write_json(json::JsonWriter& writer, const MidiClip& clip) {
    writer.begin_object();
    writer.field("id", clip.id);
    writer.field("startBeat", clip.start_beat);
    writer.field("lengthBeats", clip.length_beats);
    writer.field("notes", clip.notes);
    writer.field("name", clip.name);
    writer.field("code", clip.code);
    writer.field("renderedNotes", clip.rendered_notes);
    writer.field("renderSnapshot", clip.render_snapshot);
    writer.field("ccLanes", clip.cc_lanes);
    writer.field("renderedCcLanes", clip.rendered_cc_lanes);
    writer.end_object();
}

} // namespace korvanel::project
