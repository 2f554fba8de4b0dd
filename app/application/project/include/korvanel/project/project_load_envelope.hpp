#pragma once
// What opening a project gives its caller: the loaded project, the device
// routing patch made from an older document's hardware routing (empty for
// documents with logical ports) and the load diagnostics. Made by the
// document codec, handed on by recovery and the load command; only ever
// written, as compact JSON {"project", "deviceRoutingPatch", "diagnostics"}.
// Plain values, any thread.

#include "korvanel/project/device_routing_patch.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration_device.hpp"
#include "korvanel/project/project_migration_diagnostic.hpp"

#include "daw/core/json_write.hpp"

#include <vector>

namespace korvanel::project {

struct ProjectLoadEnvelope {
    Project project{};
    DeviceRoutingPatch device_routing_patch{};
    // The routing migration's, then the ARA archive shape diagnostics in
    // binding order, then the mixer inputs removed to break cycles.
    std::vector<ProjectMigrationDiagnostic> diagnostics{};
};

void write_json(json::JsonWriter& writer, const ProjectLoadEnvelope& envelope);

} // namespace korvanel::project
