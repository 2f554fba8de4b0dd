#include "korvanel/project/clip_cc_lane.hpp"

namespace korvanel::project {

json::ReadResult<MidiCcEvent> read_json(json::Tag<MidiCcEvent>, const json::Value& value,
                                        const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct MidiCcEvent");
    MidiCcEvent event;
    event.id = r.required<std::string>("id");
    event.beat = r.required<double>("beat");
    event.value = r.required<std::uint16_t>("value");
    event.curve = r.value_or("curve", CcCurveKind::Linear);
    return r.finish(std::move(event));
}

void write_json(json::JsonWriter& writer, const MidiCcEvent& event) {
    writer.begin_object();
    writer.field("id", event.id);
    writer.field("beat", event.beat);
    writer.field("value", event.value);
    if (event.curve != CcCurveKind::Linear) writer.field("curve", event.curve);
    writer.end_object();
}

json::ReadResult<ClipCcLane> read_json(json::Tag<ClipCcLane>, const json::Value& value,
                                       const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct ClipCcLane");
    ClipCcLane lane;
    lane.id = r.required<std::string>("id");
    lane.message_type = r.value_or("messageType", MessageType::Cc);
    lane.cc_number = r.required<std::uint8_t>("ccNumber");
    lane.events = r.required<std::vector<MidiCcEvent>>("events");
    lane.label = r.optional<std::string>("label");
    lane.hidden = r.value_or("hidden", false);
    return r.finish(std::move(lane));
}

void write_json(json::JsonWriter& writer, const ClipCcLane& lane) {
    writer.begin_object();
    writer.field("id", lane.id);
    writer.field("messageType", lane.message_type);
    writer.field("ccNumber", lane.cc_number);
    writer.field("events", lane.events);
    writer.field_if_present("label", lane.label);
    if (lane.hidden) writer.field("hidden", true);
    writer.end_object();
}

} // namespace korvanel::project
