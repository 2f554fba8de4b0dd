/*
 * Flattens the mixer part of a project into the routing spec that the audio graph takes. Outputs
 * are stored apart from the nodes, in a map keyed by node id, so the master and each track, folder
 * and return are joined here with their entry. A node without an entry gets no output rather than
 * a default. Ids of send targets and parent folders are copied as they stand, without a check that
 * they exist.
 */
#include "korvanel/audio_engine/project_routing_spec.hpp"

#include <type_traits>

namespace korvanel::audio_engine {

namespace audio_graph = daw::audio_graph;

namespace {

// The "outputs" entry under the node id; the master's key is "__master__".
std::optional<std::string> output_of(const project::ProjectMixerRouting& routing, const std::string& node_id) {
    const auto found = routing.outputs.find(node_id);
    if (found == routing.outputs.end()) return std::nullopt;
    return found->second;
}

// Gives nullopt both for a track without an input and for an input that is not a port, such as
// another mixer output.
std::optional<std::string> input_port_of(const std::optional<project::MixerInput>& input) {
    if (!input) return std::nullopt;
    if (const auto* port = std::get_if<project::InputPortInput>(&*input)) return port->input_port_id;
    return std::nullopt;
}

audio_graph::RoutingTrackSpec track_spec(const project::Track& track, const project::ProjectMixerRouting& routing) {
    // One generic body serves all track types, so each of them must have an id, sends, an output
    // bus and a folder bus.
    return std::visit(
        [&](const auto& t) {
            audio_graph::RoutingTrackSpec spec;
            spec.output = output_of(routing, t.id);
            // The requires test is settled at compile time for each track type. A type without a
            // mixer_input member skips the assignment and keeps an empty input_port.
            if constexpr (requires { t.mixer_input; }) spec.input_port = input_port_of(t.mixer_input);
            spec.id = t.id;
            spec.sends = routing_sends(t.sends);
            // The output bus wins over the folder. With output bus "b" and folder "f" the result
            // is "b", and without an output bus it is "f", or empty when neither is set.
            spec.folder = t.output_bus_id ? t.output_bus_id : t.folder_bus_id;
            return spec;
        },
        track);
}

} // namespace

std::vector<audio_graph::RoutingSendSpec> routing_sends(std::span<const project::SendAmount> sends) {
    std::vector<audio_graph::RoutingSendSpec> specs;
    specs.reserve(sends.size());
    for (const project::SendAmount& send : sends) specs.push_back({send.target_bus_id, send.gain_db, send.post_fader});
    return specs;
}

audio_graph::RoutingSpec routing_spec_from_project(const project::Project& project) {
    const project::ProjectModel& model = project.model;
    const project::ProjectMixerRouting& routing = model.mixer_routing;
    audio_graph::RoutingSpec spec;
    spec.master_output = output_of(routing, "__master__");
    spec.master_id = model.master_bus.id;
    spec.tracks.reserve(model.tracks.size());
    for (const project::Track& track : model.tracks) spec.tracks.push_back(track_spec(track, routing));
    spec.folders.reserve(model.folder_buses.size());
    for (const project::FolderBusTrack& folder : model.folder_buses) {
        // Filled by position, so the values must keep the order of the spec's fields.
        spec.folders.push_back({output_of(routing, folder.id), folder.id, routing_sends(folder.sends),
                                folder.parent_folder_id});
    }
    for (const project::BusTrack& bus : model.return_buses) {
        // Buses in this list with another role are left out, so the result can be shorter than
        // return_buses.
        if (!std::holds_alternative<project::ReturnRole>(bus.role)) continue;
        spec.returns.push_back({output_of(routing, bus.id), bus.id, routing_sends(bus.sends)});
    }
    return spec;
}

} // namespace korvanel::audio_engine
