#pragma once
// The logical output routes of a project's "outputs" map as the offline mixer
// installs them: the master, then audio and instrument tracks, folder buses
// and return buses in project order, each with its output name. The offline
// render has no output ports, so a routed node sounds on none of them. Pure.

#include "korvanel/project/project.hpp"

#include "daw/mixer/hardware_routing.hpp"

namespace korvanel::mixdown {

[[nodiscard]] daw::mixer::LogicalOutputRouting build_offline_logical_output_routing(const project::Project& project);

} // namespace korvanel::mixdown
