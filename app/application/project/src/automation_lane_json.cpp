#include "korvanel/project/automation_lane.hpp"

namespace korvanel::project {

json::ReadResult<AutomationLane> read_json(json::Tag<AutomationLane>, const json::Value& value,
                                           const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AutomationLane");
    AutomationLane lane;
    lane.id = r.required<std::string>("id");
    lane.name = r.optional<std::string>("name");
    lane.target = r.required<AutomationTarget>("target");
    return r.finish(std::move(lane));
}

void write_json(json::JsonWriter& writer, const AutomationLane& lane) {
    writer.begin_object();
    writer.field("id", lane.id);
    writer.field_if_present("name", lane.name);
    writer.field("target", lane.target);
    writer.end_object();
}

} // namespace korvanel::project
