#pragma once
// Cycle detection over the mixer inputs of a project's audio and instrument
// tracks: a track whose input is another track's output feeds from it, and a
// chain of such inputs that closes on itself is a cycle. Pure: reads the model,
// changes nothing. Any thread.

#include "korvanel/project/project.hpp"

#include <string>
#include <vector>

namespace korvanel::project {

// Each cycle once, as track ids in chain order starting where the walk from the
// first track (in track order) that leads into it entered it, the first id
// repeated at the end.
[[nodiscard]] std::vector<std::vector<std::string>> detect_cycles(const ProjectModel& model);

} // namespace korvanel::project
