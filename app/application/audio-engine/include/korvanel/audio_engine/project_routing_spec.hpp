#pragma once
// The mixer routing of a project document, as the routing-graph compiler
// takes it: what each track, folder bus and return bus feeds, their sends and
// the input ports of tracks. Offline renders build their routing from it. It
// only copies and looks up; the compiler does all checking. Pure: any thread.

#include <span>
#include <vector>

#include "daw/audio_graph/project_routing_graph.hpp"
#include "korvanel/project/project.hpp"

namespace korvanel::audio_engine {

// Target, gain in decibels (unchanged) and fader position of each send, in order.
[[nodiscard]] std::vector<daw::audio_graph::RoutingSendSpec> routing_sends(
    std::span<const project::SendAmount> sends);

[[nodiscard]] daw::audio_graph::RoutingSpec routing_spec_from_project(const project::Project& project);

} // namespace korvanel::audio_engine
