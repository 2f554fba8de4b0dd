#pragma once
// Where a project's content ends, for a render without a range: the latest
// clip end over the active arrangement's MIDI and audio clips and every
// track's own clips. Pure; any thread.

#include "korvanel/project/project.hpp"

namespace korvanel::mixdown {

// The largest start + max(length, 0) beat, from 0; a length that is not a
// number counts as 0. The active arrangement is the first whose id is the
// project's active one.
[[nodiscard]] double content_end_beats(const project::Project& project);

// The first arrangement whose id is the project's active one, or null.
[[nodiscard]] const project::Arrangement* active_arrangement(const project::Project& project);

} // namespace korvanel::mixdown
