#include "korvanel/engine_event/broken_plugin_ref.hpp"

#include "daw/plugin_api/plugin_json.hpp"

namespace korvanel::engine_event {

void write_json(json::JsonWriter& writer, const BrokenPluginRef& ref) {
    writer.begin_object();
    writer.field("instanceId", ref.instance_id);
    writer.field("trackId", ref.track_id);
    writer.field("identifier", ref.identifier);
    writer.field("displayLabel", ref.display_label);
    writer.field("failureKind", ref.failure_kind);
    writer.field("message", ref.message);
    writer.end_object();
}

} // namespace korvanel::engine_event
