/*
 * Writes the result of a load as one JSON object: the project, the device routing patch and the
 * diagnostics, in that order. No reader is defined here.
 */
#include "korvanel/project/project_load_envelope.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

constexpr auto envelope_fields = json::fields<ProjectLoadEnvelope>(
    "struct ProjectLoadEnvelope", json::required("project", &ProjectLoadEnvelope::project),
    json::required("deviceRoutingPatch", &ProjectLoadEnvelope::device_routing_patch),
    json::required("diagnostics", &ProjectLoadEnvelope::diagnostics));

} // namespace

DAW_JSON_WRITER(ProjectLoadEnvelope, envelope_fields)

} // namespace korvanel::project
