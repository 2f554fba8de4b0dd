#include "korvanel/project/project_load_envelope.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto envelope_fields = json::fields<ProjectLoadEnvelope>(
    "struct ProjectLoadEnvelope", json::required("project", &ProjectLoadEnvelope::project),
    json::required("deviceRoutingPatch", &ProjectLoadEnvelope::device_routing_patch),
    json::required("diagnostics", &ProjectLoadEnvelope::diagnostics));

} // namespace

void write_json(json::JsonWriter& writer, const ProjectLoadEnvelope& envelope) {
    json::write_record(envelope_fields, writer, envelope);
}

} // namespace korvanel::project
