#include "korvanel/project/automation_clip.hpp"

namespace korvanel::project {

json::ReadResult<AutomationPoint> read_json(json::Tag<AutomationPoint>, const json::Value& value,
                                            const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AutomationPoint");
    AutomationPoint point;
    point.beat = r.required<double>("beat");
    point.value = r.required<double>("value");
    point.curve = r.optional<std::string>("curve");
    return r.finish(std::move(point));
}

void write_json(json::JsonWriter& writer, const AutomationPoint& point) {
    writer.begin_object();
    writer.field("beat", point.beat);
    writer.field("value", point.value);
    writer.field_if_present("curve", point.curve);
    writer.end_object();
}

json::ReadResult<AutomationClip> read_json(json::Tag<AutomationClip>, const json::Value& value,
                                           const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AutomationClip");
    AutomationClip clip;
    clip.id = r.required<std::string>("id");
    clip.name = r.optional<std::string>("name");
    clip.target = r.required<AutomationTarget>("target");
    clip.start_beat = r.required<double>("startBeat");
    clip.length_beats = r.required<double>("lengthBeats");
    clip.points = r.required<std::vector<AutomationPoint>>("points");
    clip.lane_id = r.optional<std::string>("laneId");
    return r.finish(std::move(clip));
}

void write_json(json::JsonWriter& writer, const AutomationClip& clip) {
    writer.begin_object();
    writer.field("id", clip.id);
    writer.field_if_present("name", clip.name);
    writer.field("target", clip.target);
    writer.field("startBeat", clip.start_beat);
    writer.field("lengthBeats", clip.length_beats);
    writer.field("points", clip.points);
    writer.field_if_present("laneId", clip.lane_id);
    writer.end_object();
}

} // namespace korvanel::project
