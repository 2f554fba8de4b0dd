#pragma once
// Parts of a document the engine keeps silent, each reported as one load
// diagnostic (scope "project", owned by the track or bus concerned) so that a
// load says why they are not heard: a MIDI or audio clip not longer than 0
// beats ("invalidClipLength"; the clip commands refuse such a length), a
// return bus numbered past 15 ("returnIndexOutOfRange"), a folder bus after
// the sixteenth ("folderBusOutOfRange"; the mixer numbers folder buses by
// their place in the list) and an automation clip whose target kind is none
// of "gain", "pan", "pluginParam", "midiCc" ("unknownAutomationTarget").
// Changes nothing: they are kept as written, so no stored work is lost and a
// later build may play them. Pure; any thread.

#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration_diagnostic.hpp"

#include <vector>

namespace korvanel::project {

[[nodiscard]] std::vector<ProjectMigrationDiagnostic> unplayable_value_diagnostics(const ProjectModel& model);

} // namespace korvanel::project
