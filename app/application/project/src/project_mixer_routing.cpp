/*
 * Gives the mixer routing its starting state and its JSON form, which is a map from node id to
 * output port id.
 */
#include "korvanel/project/project_mixer_routing.hpp"

#include "daw/core/json_fields.hpp"
#include "daw/core/port_id.hpp"

namespace korvanel::project {

ProjectMixerRouting ProjectMixerRouting::default_routing() {
    ProjectMixerRouting routing;
    // Only the master bus gets an entry; tracks and other buses start without one.
    routing.outputs.emplace(master_bus_id, daw::core::OutputPortId::main().value);
    return routing;
}

namespace {

constexpr auto routing_fields = json::fields<ProjectMixerRouting>(
    "struct ProjectMixerRouting", json::defaulted("outputs", &ProjectMixerRouting::outputs));

} // namespace

DAW_JSON_RECORD(ProjectMixerRouting, routing_fields)

} // namespace korvanel::project
