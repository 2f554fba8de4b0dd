#pragma once
// Cycle detection over a project's folder buses: a folder bus feeds its parent
// folder and every folder bus it sends to, and a chain of such feeds that
// closes on itself is a cycle the mixer cannot render. Pure: reads the model,
// changes nothing. Any thread.

#include "korvanel/project/project.hpp"

#include <string>
#include <vector>

namespace korvanel::project {

// Each cycle once, as folder ids in feed order from the folder where a walk in
// document order (a folder's parent before its sends) entered it, the first id
// repeated at the end: [a, a] for a folder that feeds itself. Feeds that name
// no folder bus are not followed; of folders sharing an id the first counts.
[[nodiscard]] std::vector<std::vector<std::string>> detect_folder_bus_cycles(const ProjectModel& model);

} // namespace korvanel::project
