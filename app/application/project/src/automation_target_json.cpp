#include "korvanel/project/automation_target.hpp"

namespace korvanel::project {

json::ReadResult<AutomationTarget> read_json(json::Tag<AutomationTarget>, const json::Value& value,
                                             const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct AutomationTarget");
    AutomationTarget target;
    target.track_id = r.required<std::string>("trackId");
    target.kind = r.required<std::string>("kind");
    target.cc_number = r.optional<std::uint8_t>("ccNumber");
    target.channel = r.optional<std::uint8_t>("channel");
    target.plugin_instance_id = r.optional<std::string>("pluginInstanceId");
    target.param_id = r.optional<std::uint32_t>("paramId");
    target.label = r.optional<std::string>("label");
    return r.finish(std::move(target));
}

void write_json(json::JsonWriter& writer, const AutomationTarget& target) {
    writer.begin_object();
    writer.field("trackId", target.track_id);
    writer.field("kind", target.kind);
    writer.field_if_present("ccNumber", target.cc_number);
    writer.field_if_present("channel", target.channel);
    writer.field_if_present("pluginInstanceId", target.plugin_instance_id);
    writer.field_if_present("paramId", target.param_id);
    writer.field_if_present("label", target.label);
    writer.end_object();
}

} // namespace korvanel::project
