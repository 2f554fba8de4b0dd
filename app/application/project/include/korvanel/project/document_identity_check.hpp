#pragma once
// Ids that would make two parts of a document one, found when a document is
// read for a load, an install or an export. Audio clips name their mixer
// source by id, live and offline, so a clip whose id another track's clip (or
// an earlier clip of its own list) already has would replace that one
// unheard: the later clip gets a fresh id, "{id}-{n}" with the smallest n from
// 2 that no audio clip has, the crossfades of its entry follow it, and one
// "duplicateClipId" diagnostic says so. A track holding the same clip in its
// own list and in arrangements keeps it as one. Return buses sharing a return
// index ("duplicateReturnIndex"), a track whose id is a bus's
// ("duplicateRoutingId") and a track without an id ("emptyTrackId") are only
// reported: no fix is obvious, and other records name them. Any thread.

#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration_diagnostic.hpp"

#include <vector>

namespace korvanel::project {

// Renames the later audio clips of duplicated ids; one diagnostic per rename.
[[nodiscard]] std::vector<ProjectMigrationDiagnostic> repair_duplicate_audio_clip_ids(ProjectModel& model);

// Return indices, track ids equal to bus ids and empty track ids; changes nothing.
[[nodiscard]] std::vector<ProjectMigrationDiagnostic> track_identity_diagnostics(const ProjectModel& model);

} // namespace korvanel::project
