#include "korvanel/project/project_load_envelope.hpp"

namespace korvanel::project {

void write_json(json::JsonWriter& writer, const ProjectLoadEnvelope& envelope) {
    writer.begin_object();
    writer.field("project", envelope.project);
    writer.field("deviceRoutingPatch", envelope.device_routing_patch);
    writer.field("diagnostics", envelope.diagnostics);
    writer.end_object();
}

} // namespace korvanel::project
