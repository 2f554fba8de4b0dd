/*
 * Turns the output map stored in a project into the routes a mixer takes, in the fixed order
 * master, tracks, folder buses, return buses. A source gets a route when its id is a key of the
 * map, and one without an entry is absent from the result rather than sent to a default port.
 */
#include "korvanel/mixdown/offline_output_routing.hpp"

#include "daw/mixer/mixer_limits.hpp"

#include <variant>

namespace korvanel::mixdown {

daw::mixer::LogicalOutputRouting build_offline_logical_output_routing(const project::Project& project) {
    using daw::mixer::LogicalOutputSource;
    const auto& outputs = project.model.mixer_routing.outputs;
    daw::mixer::LogicalOutputRouting routes;
    auto route = [&](LogicalOutputSource source, const std::string& key) {
        const auto found = outputs.find(key);
        if (found != outputs.end()) routes.push_back({std::move(source), daw::core::OutputPortId{found->second}});
    };
    route(LogicalOutputSource::master(), std::string(project::master_bus_id));
    for (const project::Track& track : project.model.tracks) {
        if (std::holds_alternative<project::MidiTrack>(track)) continue;
        route(LogicalOutputSource::track(project::track_id(track)), project::track_id(track));
    }
    const auto& folders = project.model.folder_buses;
    // Folders are addressed by their position in the list, and those past the mixer's count are
    // left out.
    for (std::size_t i = 0; i < folders.size() && i < daw::mixer::kFolderBusCount; ++i) {
        route(LogicalOutputSource::folder(static_cast<std::uint8_t>(i)), folders[i].id);
    }
    for (const project::BusTrack& bus : project.model.return_buses) {
        const auto* role = std::get_if<project::ReturnRole>(&bus.role);
        // A return is addressed by the index in its role, not by its place in the list.
        if (role == nullptr || role->return_index >= daw::mixer::kReturnBusCount) continue;
        route(LogicalOutputSource::return_bus(role->return_index), bus.id);
    }
    return routes;
}

} // namespace korvanel::mixdown
