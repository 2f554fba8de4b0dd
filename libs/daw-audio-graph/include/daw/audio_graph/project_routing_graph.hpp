#pragma once
// The bus routing of a whole project (tracks, folder buses, return buses, the
// master, sends, direct hardware outputs and input ports) checked and compiled
// into an upstream-first node order with per-node alignment delays. Pure and
// allocating; runs on the thread that prepares an offline render. Refusals are
// returned as a one-line error text; only the first error is reported.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <expected>

namespace daw::audio_graph {

struct MixerNodeId {
    enum class Kind : std::uint8_t { Track, Folder, Return, Master, HardwareOutput, HardwareInput };
    Kind kind = Kind::Master;
    std::string id; // empty for Master

    static MixerNodeId track(std::string id) { return {Kind::Track, std::move(id)}; }
    static MixerNodeId folder(std::string id) { return {Kind::Folder, std::move(id)}; }
    static MixerNodeId return_bus(std::string id) { return {Kind::Return, std::move(id)}; }
    static MixerNodeId master() { return {Kind::Master, {}}; }
    static MixerNodeId hardware_output(std::string id) { return {Kind::HardwareOutput, std::move(id)}; }
    static MixerNodeId hardware_input(std::string id) { return {Kind::HardwareInput, std::move(id)}; }

    // The variant name, then the id as a quoted, escaped string: `Folder("a")`, `Master`.
    [[nodiscard]] std::string text() const;
    bool operator==(const MixerNodeId&) const = default;
};

struct MixerNodeIdHash {
    std::size_t operator()(const MixerNodeId& node) const noexcept;
};

struct CompiledMixerEdge {
    MixerNodeId from;
    MixerNodeId to;
    float gain_db = 0.0f;
    bool post_fader = true;
    bool operator==(const CompiledMixerEdge&) const = default;
};

struct RoutingSendSpec {
    std::string target;
    float gain_db = 0.0f;
    bool post_fader = true;
};

struct RoutingTrackSpec {
    std::optional<std::string> output;
    std::optional<std::string> input_port;
    std::string id;
    std::vector<RoutingSendSpec> sends;
    std::optional<std::string> folder;
};

struct RoutingFolderSpec {
    std::optional<std::string> output;
    std::string id;
    std::vector<RoutingSendSpec> sends;
    std::optional<std::string> parent;
};

struct RoutingReturnSpec {
    std::optional<std::string> output;
    std::string id;
    std::vector<RoutingSendSpec> sends;
};

struct RoutingSpec {
    std::optional<std::string> master_output;
    std::string master_id;
    std::vector<RoutingTrackSpec> tracks;
    std::vector<RoutingFolderSpec> folders;
    std::vector<RoutingReturnSpec> returns;
};

// A refused routing, with the text the offline render reports unchanged.
struct RoutingGraphError {
    std::string message;
    [[nodiscard]] const std::string& display() const noexcept { return message; }
    bool operator==(const RoutingGraphError&) const = default;
};

using NodeLatencyFn = std::function<std::uint32_t(const MixerNodeId&)>;

struct CompiledProjectRoutingGraph {
    std::vector<MixerNodeId> order; // upstream first
    std::vector<CompiledMixerEdge> edges;
    std::unordered_map<MixerNodeId, std::uint32_t, MixerNodeIdHash> compensation_samples;

    static std::expected<CompiledProjectRoutingGraph, RoutingGraphError> compile(const RoutingSpec& spec,
                                                                                 const NodeLatencyFn& node_latency);
};

namespace routing {

using NodeSet = std::unordered_set<MixerNodeId, MixerNodeIdHash>;
using SuccessorMap = std::unordered_map<MixerNodeId, std::vector<MixerNodeId>, MixerNodeIdHash>;

// One step of the depth-first cycle check: appends `node` to `order` after all
// its successors (post-order), or fails at the node where a cycle closes.
std::expected<void, RoutingGraphError> visit(const MixerNodeId& node, const SuccessorMap& successors,
                                             NodeSet& visiting, NodeSet& done, std::vector<MixerNodeId>& order);

} // namespace routing

} // namespace daw::audio_graph
