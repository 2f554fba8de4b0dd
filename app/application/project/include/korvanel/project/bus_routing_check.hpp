#pragma once
// The bus routing of a project checked as the mixer's routing compiler checks
// it, every problem it would refuse reported as one load diagnostic (scope
// "project", owned by the track or bus concerned), so a load tells the user
// why the mixer will not render the project instead of loading it without a
// word. In order: ids used twice by return buses, folder buses or tracks
// ("duplicateRoutingId"), sends to a bus that the sender cannot reach
// ("unknownSendTarget"), parents that name no folder bus for a folder without
// a hardware output ("unknownParentFolder"), then cycles of folder buses
// ("folderBusCycle") and of return buses ("returnBusCycle"). A track whose
// folder names no folder bus plays to the master and is no problem. Changes
// nothing: the user decides what to cut. Pure; any thread.

#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration_diagnostic.hpp"

#include <vector>

namespace korvanel::project {

[[nodiscard]] std::vector<ProjectMigrationDiagnostic> bus_routing_diagnostics(const ProjectModel& model);

} // namespace korvanel::project
