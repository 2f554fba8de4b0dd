#pragma once
// The tempos and time signatures of a document checked as the commands check
// them, before the maps are normalised (which would otherwise drop or replace
// them without a word). A tempo-map point outside 1 to 960 BPM or before beat
// 0, and a time-signature point with a zero part, is removed; a project tempo
// outside the range, or a project time signature with a zero part, becomes
// the first remaining point's value (the one normalising would take), else
// 120 BPM or 4/4. Each change is one "tempoOutOfRange" or
// "invalidTimeSignature" diagnostic naming the value and where it was. Any
// thread.

#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration_diagnostic.hpp"

#include <vector>

namespace korvanel::project {

[[nodiscard]] std::vector<ProjectMigrationDiagnostic> repair_unplayable_tempos(ProjectModel& model);

} // namespace korvanel::project
