/*
 * Turns a routing description of tracks, folders, returns and one master into a checked graph: an
 * edge list, a processing order and the delay that lines each node up with the slowest path.
 * compile first collects the ids and rejects duplicates, then resolves outputs and sends into
 * edges, and only then adds the hardware nodes those edges mention. A depth-first visit over the
 * edges yields the order and refuses cycles. Latencies are summed along that order, so it must
 * exist before them. The first problem met ends the compile with a RoutingGraphError, and no
 * partial graph is returned.
 */
#include "daw/audio_graph/project_routing_graph.hpp"

#include <algorithm>

#include "daw/audio_graph/render_plan.hpp"
#include "daw/core/debug_quoted.hpp"

namespace daw::audio_graph {
namespace {

std::string_view kind_name(MixerNodeId::Kind kind) {
    switch (kind) {
    case MixerNodeId::Kind::Track: return "Track";
    case MixerNodeId::Kind::Folder: return "Folder";
    case MixerNodeId::Kind::Return: return "Return";
    case MixerNodeId::Kind::Master: return "Master";
    case MixerNodeId::Kind::HardwareOutput: return "HardwareOutput";
    case MixerNodeId::Kind::HardwareInput: return "HardwareInput";
    }
    return "Master";
}

std::unexpected<RoutingGraphError> fail(std::string message) {
    return std::unexpected(RoutingGraphError{std::move(message)});
}

} // namespace

std::string MixerNodeId::text() const {
    std::string out(kind_name(kind));
    // The master is printed without its id; the other kinds print as the kind name with the quoted
    // id in brackets.
    if (kind != Kind::Master) {
        out.push_back('(');
        daw::core::append_debug_quoted(out, id);
        out.push_back(')');
    }
    return out;
}

std::size_t MixerNodeIdHash::operator()(const MixerNodeId& node) const noexcept {
    // The kind is mixed in because a track and a folder may share an id: with a string hash of 10
    // both start from 310 and differ by their kind value.
    return std::hash<std::string>{}(node.id) * 31u + static_cast<std::size_t>(node.kind);
}

namespace routing {

std::expected<void, RoutingGraphError> visit(const MixerNodeId& node, const SuccessorMap& successors,
                                             NodeSet& visiting, NodeSet& done, std::vector<MixerNodeId>& order) {
    // visiting holds the path from the start node down to here, so meeting one of its members
    // again means an edge leads back into the path. A node in done was finished by an earlier
    // branch, which is no cycle: two tracks feeding one master reach it twice.
    if (visiting.contains(node)) return fail("mixer routing cycle at " + node.text());
    if (done.contains(node)) return {};
    visiting.insert(node);
    if (auto it = successors.find(node); it != successors.end()) {
        for (const MixerNodeId& next : it->second) {
            if (auto result = visit(next, successors, visiting, done, order); !result) return result;
        }
    }
    visiting.erase(node);
    done.insert(node);
    // A node is appended after everything it feeds: for a track into a folder into the master,
    // order reads master, folder, track, and the caller has to reverse it.
    order.push_back(node);
    return {};
}

} // namespace routing

std::expected<CompiledProjectRoutingGraph, RoutingGraphError> CompiledProjectRoutingGraph::compile(
    const RoutingSpec& spec, const NodeLatencyFn& node_latency) {
    // Each kind has its own id set, so equal ids clash only within a kind. The folder and return
    // sets also resolve targets below, so they must be complete before the first edge is built.
    std::unordered_set<std::string> return_ids;
    for (const RoutingReturnSpec& bus : spec.returns) {
        if (!return_ids.insert(bus.id).second) return fail("duplicate return id: " + bus.id);
    }
    std::unordered_set<std::string> folder_ids;
    for (const RoutingFolderSpec& folder : spec.folders) {
        if (!folder_ids.insert(folder.id).second) return fail("duplicate folder id: " + folder.id);
    }
    std::unordered_set<std::string> track_ids;
    std::vector<MixerNodeId> nodes;
    nodes.reserve(spec.tracks.size() + spec.returns.size() + spec.folders.size() + 1);
    for (const RoutingTrackSpec& track : spec.tracks) {
        if (!track_ids.insert(track.id).second) return fail("duplicate track id: " + track.id);
        nodes.push_back(MixerNodeId::track(track.id));
    }
    for (const RoutingReturnSpec& bus : spec.returns) nodes.push_back(MixerNodeId::return_bus(bus.id));
    for (const RoutingFolderSpec& folder : spec.folders) nodes.push_back(MixerNodeId::folder(folder.id));
    nodes.push_back(MixerNodeId::master());

    std::vector<CompiledMixerEdge> edges;
    // A main edge carries 0 dB and true in the places where a send edge carries its own gain_db
    // and post_fader.
    auto main_edge = [&edges](MixerNodeId from, MixerNodeId to) {
        edges.push_back(CompiledMixerEdge{std::move(from), std::move(to), 0.0f, true});
    };
    auto send_edge = [&edges](MixerNodeId from, MixerNodeId to, const RoutingSendSpec& send) {
        edges.push_back(CompiledMixerEdge{std::move(from), std::move(to), send.gain_db, send.post_fader});
    };

    for (const RoutingTrackSpec& track : spec.tracks) {
        const MixerNodeId self = MixerNodeId::track(track.id);
        // A hardware output wins over the folder. A folder id that is not in the spec falls back
        // to the master here, while a folder with an unknown parent fails below.
        if (track.output) {
            main_edge(self, MixerNodeId::hardware_output(*track.output));
        } else if (track.folder && folder_ids.contains(*track.folder)) {
            main_edge(self, MixerNodeId::folder(*track.folder));
        } else {
            main_edge(self, MixerNodeId::master());
        }
        if (track.input_port) main_edge(MixerNodeId::hardware_input(*track.input_port), self);
        for (const RoutingSendSpec& send : track.sends) {
            if (send.target == spec.master_id) {
                send_edge(self, MixerNodeId::master(), send);
            } else if (return_ids.contains(send.target)) {
                send_edge(self, MixerNodeId::return_bus(send.target), send);
            } else {
                return fail("unknown return target: " + send.target);
            }
        }
    }

    for (const RoutingFolderSpec& folder : spec.folders) {
        const MixerNodeId self = MixerNodeId::folder(folder.id);
        if (folder.output) {
            main_edge(self, MixerNodeId::hardware_output(*folder.output));
        } else if (folder.parent) {
            if (!folder_ids.contains(*folder.parent)) return fail("unknown parent folder: " + *folder.parent);
            // Only the direct case is refused here; a longer loop, such as folder a in b and b in
            // a, gets past this and is refused by routing::visit.
            if (*folder.parent == folder.id) return fail("self parent folder: " + folder.id);
            main_edge(self, MixerNodeId::folder(*folder.parent));
        } else {
            main_edge(self, MixerNodeId::master());
        }
        for (const RoutingSendSpec& send : folder.sends) {
            // The master id is compared first and folders come before returns, so an id used by
            // both a folder and a return means the folder.
            if (send.target == spec.master_id) {
                send_edge(self, MixerNodeId::master(), send);
            } else if (folder_ids.contains(send.target)) {
                if (send.target == folder.id) return fail("self route: " + folder.id);
                send_edge(self, MixerNodeId::folder(send.target), send);
            } else if (return_ids.contains(send.target)) {
                send_edge(self, MixerNodeId::return_bus(send.target), send);
            } else {
                return fail("unknown folder send: " + send.target);
            }
        }
    }

    for (const RoutingReturnSpec& bus : spec.returns) {
        const MixerNodeId self = MixerNodeId::return_bus(bus.id);
        if (bus.output) {
            main_edge(self, MixerNodeId::hardware_output(*bus.output));
        } else {
            main_edge(self, MixerNodeId::master());
        }
        for (const RoutingSendSpec& send : bus.sends) {
            if (send.target == spec.master_id) {
                send_edge(self, MixerNodeId::master(), send);
            } else if (return_ids.contains(send.target)) {
                if (send.target == bus.id) return fail("self route: " + bus.id);
                send_edge(self, MixerNodeId::return_bus(send.target), send);
            } else {
                return fail("unknown bus target: " + send.target);
            }
        }
    }

    if (spec.master_output) main_edge(MixerNodeId::master(), MixerNodeId::hardware_output(*spec.master_output));

    routing::NodeSet hardware_seen;
    // A hardware input has no edge leading to it, so the visit reaches it only as a start node; if
    // it were not listed, latency.at below would throw for the track it feeds. The set keeps a
    // port that several edges use to one node.
    for (const CompiledMixerEdge& edge : edges) {
        if (edge.from.kind == MixerNodeId::Kind::HardwareInput && hardware_seen.insert(edge.from).second) {
            nodes.push_back(edge.from);
        }
        if (edge.to.kind == MixerNodeId::Kind::HardwareOutput && hardware_seen.insert(edge.to).second) {
            nodes.push_back(edge.to);
        }
    }

    routing::SuccessorMap successors;
    routing::SuccessorMap predecessors;
    // Parallel edges stay: a track with both its main output and a send on the master lists the
    // master twice. The visit skips the repeat through done, and it does not change a maximum.
    for (const CompiledMixerEdge& edge : edges) {
        successors[edge.from].push_back(edge.to);
        predecessors[edge.to].push_back(edge.from);
    }

    routing::NodeSet visiting;
    routing::NodeSet done;
    std::vector<MixerNodeId> post_order;
    post_order.reserve(nodes.size());
    for (const MixerNodeId& node : nodes) {
        if (auto result = routing::visit(node, successors, visiting, done, post_order); !result) {
            return std::unexpected(result.error());
        }
    }

    CompiledProjectRoutingGraph graph;
    graph.order.assign(post_order.rbegin(), post_order.rend());
    graph.edges = std::move(edges);

    std::unordered_map<MixerNodeId, std::uint32_t, MixerNodeIdHash> latency;
    std::uint32_t largest = 0;
    for (const MixerNodeId& node : graph.order) {
        std::uint32_t upstream = 0;
        if (auto it = predecessors.find(node); it != predecessors.end()) {
            // Predecessors come earlier in the order, so their latency is already stored. Parallel
            // inputs do not add up, the slowest decides: inputs of 100 and 30 samples into a node
            // of 5 give 105.
            for (const MixerNodeId& from : it->second) upstream = std::max(upstream, latency.at(from));
        }
        const std::uint32_t own = saturating_add(node_latency(node), upstream);
        latency[node] = own;
        largest = std::max(largest, own);
    }
    // largest is the maximum of these same values, so the subtraction cannot wrap. With track a at
    // 100 samples, track b at 0 and a master of 0, the latencies are 100, 0 and 100: b gets 100,
    // the others 0.
    for (const MixerNodeId& node : graph.order) graph.compensation_samples[node] = largest - latency.at(node);
    return graph;
}

} // namespace daw::audio_graph
