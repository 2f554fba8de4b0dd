/*
 * Turns a list of logical output routes into lookup tables from source to route number, plus one
 * buffer, endpoint and delay line per route. The route number is the position in the list and
 * indexes those three vectors alike, so they must keep the list's order. The finished plan can
 * then report which tracks and source ids have a route of their own.
 */
#include "daw/mixer/hardware_routing.hpp"

namespace daw::mixer {

std::string LogicalOutputSource::debug_text() const {
    switch (kind) {
    case Kind::Master: return "Master";
    case Kind::Track: return "Track { track_id: \"" + track_id + "\" }";
    case Kind::Folder: return "Folder { folder_index: " + std::to_string(index) + " }";
    case Kind::Return: return "Return { return_index: " + std::to_string(index) + " }";
    }
    return "Master";
}

HardwareRoutingPlan HardwareRoutingPlan::compile_with_track_input_source_id_resolver(
    const LogicalOutputRouting& routing, const OutputPortResolver& ports, const TrackInputSourceIdFn& track_input) {
    HardwareRoutingPlan plan;
    plan.track_routes_by_track_id.reserve(routing.size());
    plan.track_routes.reserve(routing.size());
    for (std::size_t j = 0; j < routing.size(); ++j) {
        const LogicalOutputSource& source = routing[j].source;
        switch (source.kind) {
        case LogicalOutputSource::Kind::Track:
            // A later route for the same track replaces the earlier one in both maps: with a track
            // at positions 0 and 2, both end at 2.
            plan.track_routes_by_track_id[source.track_id] = j;
            plan.track_routes[track_input(source.track_id)] = j;
            break;
        case LogicalOutputSource::Kind::Folder:
            // An index past the bus count gets no table entry, but its route still receives a
            // buffer, endpoint and delay line below, so later route numbers do not shift.
            if (source.index < kFolderBusCount) plan.folder_routes[source.index] = j;
            break;
        case LogicalOutputSource::Kind::Return:
            if (source.index < kReturnBusCount) plan.return_routes[source.index] = j;
            break;
        case LogicalOutputSource::Kind::Master: plan.master_route = j; break;
        }
    }
    plan.output_buffers.assign(routing.size(), std::vector<float>(kMaxBlockSamples, 0.0f));
    plan.output_endpoints.reserve(routing.size());
    plan.output_delays.reserve(routing.size());
    for (const LogicalOutputRoute& route : routing) {
        // A route without a port stores nullopt to hold its place in the vector.
        plan.output_endpoints.push_back(route.port ? ports.resolve_endpoint(*route.port) : std::nullopt);
        plan.output_delays.push_back(std::make_unique<DelayLine>());
    }
    return plan;
}

audio_graph::HardwareRenderRouting HardwareRoutingPlan::render_routing() const {
    audio_graph::HardwareRenderRouting routing;
    for (const auto& entry : track_routes_by_track_id) routing.track_ids.insert(entry.first);
    for (const auto& entry : track_routes) routing.source_ids.insert(entry.first);
    return routing;
}

} // namespace daw::mixer
