#include "korvanel/project/track_cc_lane.hpp"

namespace korvanel::project {

json::ReadResult<TrackCcLane> read_json(json::Tag<TrackCcLane>, const json::Value& value,
                                        const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct TrackCcLane");
    TrackCcLane lane;
    lane.id = r.required<std::string>("id");
    lane.message_type = r.value_or("messageType", MessageType::Cc);
    lane.cc_number = r.required<std::uint8_t>("ccNumber");
    lane.label = r.optional<std::string>("label");
    return r.finish(std::move(lane));
}

void write_json(json::JsonWriter& writer, const TrackCcLane& lane) {
    writer.begin_object();
    writer.field("id", lane.id);
    writer.field("messageType", lane.message_type);
    writer.field("ccNumber", lane.cc_number);
    writer.field_if_present("label", lane.label);
    writer.end_object();
}

} // namespace korvanel::project
