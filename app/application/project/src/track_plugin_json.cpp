#include "korvanel/project/track_plugin.hpp"

namespace korvanel::project {

json::ReadResult<PluginWindowState> read_json(json::Tag<PluginWindowState>, const json::Value& value,
                                              const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct PluginWindowState");
    PluginWindowState window;
    window.x = r.required<std::int32_t>("x");
    window.y = r.required<std::int32_t>("y");
    window.width = r.required<std::uint32_t>("width");
    window.height = r.required<std::uint32_t>("height");
    window.open = r.required<bool>("open");
    return r.finish(std::move(window));
}

void write_json(json::JsonWriter& writer, const PluginWindowState& window) {
    writer.begin_object();
    writer.field("x", window.x);
    writer.field("y", window.y);
    writer.field("width", window.width);
    writer.field("height", window.height);
    writer.field("open", window.open);
    writer.end_object();
}

json::ReadResult<PluginParamSnapshot> read_json(json::Tag<PluginParamSnapshot>, const json::Value& value,
                                                const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct PluginParamSnapshot");
    PluginParamSnapshot snapshot;
    snapshot.param_id = r.required<std::uint32_t>("paramId");
    snapshot.normalized_value = r.required<float>("normalizedValue");
    return r.finish(std::move(snapshot));
}

void write_json(json::JsonWriter& writer, const PluginParamSnapshot& snapshot) {
    writer.begin_object();
    writer.field("paramId", snapshot.param_id);
    writer.field("normalizedValue", snapshot.normalized_value);
    writer.end_object();
}

json::ReadResult<TrackPlugin> read_json(json::Tag<TrackPlugin>, const json::Value& value,
                                        const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct TrackPlugin");
    TrackPlugin slot;
    slot.id = r.required<std::string>("id");
    slot.identifier = r.required<PluginIdentifier>("identifier");
    slot.state_base64 = r.optional<std::string>("stateBase64");
    slot.controller_state_base64 = r.optional<std::string>("controllerStateBase64");
    slot.bypassed = r.value_or("bypassed", false);
    slot.display_name = r.optional<std::string>("displayName");
    slot.plugin_name = r.optional<std::string>("pluginName");
    slot.vendor_name = r.optional<std::string>("vendorName");
    slot.window_state = r.optional<PluginWindowState>("windowState");
    slot.param_snapshot = r.value_or("paramSnapshot", std::vector<PluginParamSnapshot>{});
    return r.finish(std::move(slot));
}

void write_json(json::JsonWriter& writer, const TrackPlugin& slot) {
    writer.begin_object();
    writer.field("id", slot.id);
    writer.field("identifier", slot.identifier);
    writer.field_if_present("stateBase64", slot.state_base64);
    writer.field_if_present("controllerStateBase64", slot.controller_state_base64);
    writer.field("bypassed", slot.bypassed);
    writer.field_if_present("displayName", slot.display_name);
    writer.field_if_present("pluginName", slot.plugin_name);
    writer.field_if_present("vendorName", slot.vendor_name);
    writer.field_if_present("windowState", slot.window_state);
    writer.field_if_not_empty("paramSnapshot", slot.param_snapshot);
    writer.end_object();
}

} // namespace korvanel::project
