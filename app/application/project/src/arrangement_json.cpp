#include "korvanel/project/arrangement.hpp"

namespace korvanel::project {

json::ReadResult<ArrangementLoopRange> read_json(json::Tag<ArrangementLoopRange>, const json::Value& value,
                                                 const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct ArrangementLoopRange");
    ArrangementLoopRange range;
    range.start_beat = r.required<double>("startBeat");
    range.end_beat = r.required<double>("endBeat");
    range.enabled = r.required<bool>("enabled");
    return r.finish(std::move(range));
}

void write_json(json::JsonWriter& writer, const ArrangementLoopRange& range) {
    writer.begin_object();
    writer.field("startBeat", range.start_beat);
    writer.field("endBeat", range.end_beat);
    writer.field("enabled", range.enabled);
    writer.end_object();
}

json::ReadResult<ArrangementClipsForTrack> read_json(json::Tag<ArrangementClipsForTrack>, const json::Value& value,
                                                     const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct ArrangementClipsForTrack");
    ArrangementClipsForTrack entry;
    entry.track_id = r.required<std::string>("trackId");
    entry.midi_clips = r.value_or("midiClips", std::vector<MidiClip>{});
    entry.audio_clips = r.value_or("audioClips", std::vector<AudioClip>{});
    entry.automation_clips = r.value_or("automationClips", std::vector<AutomationClip>{});
    entry.audio_crossfades = r.value_or("audioCrossfades", std::vector<AudioClipCrossfade>{});
    return r.finish(std::move(entry));
}

void write_json(json::JsonWriter& writer, const ArrangementClipsForTrack& entry) {
    writer.begin_object();
    writer.field("trackId", entry.track_id);
    writer.field_if_not_empty("midiClips", entry.midi_clips);
    writer.field_if_not_empty("audioClips", entry.audio_clips);
    writer.field_if_not_empty("automationClips", entry.automation_clips);
    writer.field_if_not_empty("audioCrossfades", entry.audio_crossfades);
    writer.end_object();
}

json::ReadResult<Arrangement> read_json(json::Tag<Arrangement>, const json::Value& value,
                                        const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct Arrangement");
    Arrangement arrangement;
    arrangement.id = r.required<std::string>("id");
    arrangement.name = r.required<std::string>("name");
    arrangement.kind = r.required<ArrangementKind>("kind");
    arrangement.clips_by_track = r.value_or("clipsByTrack", std::vector<ArrangementClipsForTrack>{});
    arrangement.loop_range = r.optional<ArrangementLoopRange>("loopRange");
    arrangement.length_bars = r.optional<std::uint32_t>("lengthBars");
    return r.finish(std::move(arrangement));
}

void write_json(json::JsonWriter& writer, const Arrangement& arrangement) {
    writer.begin_object();
    writer.field("id", arrangement.id);
    writer.field("name", arrangement.name);
    writer.field("kind", arrangement.kind);
    writer.field("clipsByTrack", arrangement.clips_by_track);
    writer.field_if_present("loopRange", arrangement.loop_range);
    writer.field_if_present("lengthBars", arrangement.length_bars);
    writer.end_object();
}

} // namespace korvanel::project
