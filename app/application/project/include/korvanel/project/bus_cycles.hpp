#pragma once
// Cycle detection over a project's buses as the mixer routes them. A folder
// bus feeds its parent folder (unless it has a hardware output of its own,
// which replaces the parent) and every folder bus it sends to; a return bus
// feeds every return bus it sends to. A chain of feeds that closes on itself
// is a cycle the mixer cannot render. Pure: reads the model, changes nothing.
// Any thread.

#include "korvanel/project/project.hpp"

#include <string>
#include <vector>

namespace korvanel::project {

// Each cycle once, as bus ids in feed order from the bus where a walk in
// document order (a folder's parent before its sends) entered it, the first id
// repeated at the end: [a, a] for a bus that feeds itself. Feeds that name no
// bus of the kind, or the master, are not followed; of buses sharing an id the
// first counts.
[[nodiscard]] std::vector<std::vector<std::string>> detect_folder_bus_cycles(const ProjectModel& model);
[[nodiscard]] std::vector<std::vector<std::string>> detect_return_bus_cycles(const ProjectModel& model);

} // namespace korvanel::project
