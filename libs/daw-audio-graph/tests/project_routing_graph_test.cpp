/*
 * Compiles small routing descriptions of tracks, folders and returns into a graph and checks the
 * result or the error text. The helpers build specs with only ids and parents filled in, and each
 * test adds the outputs, sends or inputs it is about. A compiled graph holds nodes in processing
 * order, edges between them and compensation for each node, with latencies supplied by a callback.
 * Whole vectors are compared, so the order of nodes and edges is pinned along with their contents.
 */
#include "daw/audio_graph/project_routing_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace daw::audio_graph {
namespace {

using Node = MixerNodeId;

// For tests of structure alone: with no latency anywhere, compensation cannot affect the outcome.
std::uint32_t no_latency(const MixerNodeId&) { return 0; }

RoutingTrackSpec track(std::string id, std::optional<std::string> folder = std::nullopt) {
    RoutingTrackSpec t;
    t.id = std::move(id);
    t.folder = std::move(folder);
    return t;
}

RoutingFolderSpec folder(std::string id, std::optional<std::string> parent = std::nullopt) {
    RoutingFolderSpec f;
    f.id = std::move(id);
    f.parent = std::move(parent);
    return f;
}

RoutingReturnSpec return_bus(std::string id) {
    RoutingReturnSpec r;
    r.id = std::move(id);
    return r;
}

// The master's id is set here because sends can address the master by it, as the send to "master"
// further down does.
RoutingSpec spec_with_master() {
    RoutingSpec spec;
    spec.master_id = "master";
    return spec;
}

// The master is a node even when nothing feeds it. Giving it a hardware output adds one node after
// it and one edge, and the compensation lookup still finds the master in the empty project.
TEST(ProjectRoutingGraph, EmptyProjectIsTheMasterAlone) {
    RoutingSpec spec = spec_with_master();
    auto graph = CompiledProjectRoutingGraph::compile(spec, no_latency);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->order, std::vector<Node>{Node::master()});
    EXPECT_TRUE(graph->edges.empty());
    EXPECT_EQ(graph->compensation_samples.at(Node::master()), 0u);

    spec.master_output = "out";
    graph = CompiledProjectRoutingGraph::compile(spec, no_latency);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->order, (std::vector<Node>{Node::master(), Node::hardware_output("out")}));
    const std::vector<CompiledMixerEdge> expected{{Node::master(), Node::hardware_output("out"), 0, true}};
    EXPECT_EQ(graph->edges, expected);
}

// compile stops with a single error, so these cases also fix which check comes first when a spec
// has several faults. Messages are compared in full, including the id they name.
TEST(ProjectRoutingGraph, RefusesInconsistentRoutingWithTheFirstError) {
    struct Case {
        const char* name;
        RoutingSpec spec;
        std::string error;
    };
    std::vector<Case> cases;
    {
        RoutingSpec s = spec_with_master();
        s.returns = {return_bus("r"), return_bus("r")};
        cases.push_back({"duplicate return", s, "duplicate return id: r"});
    }
    {
        RoutingSpec s = spec_with_master();
        s.folders = {folder("f"), folder("f")};
        s.returns = {return_bus("f")};
        cases.push_back({"duplicate folder; returns are another name space", s, "duplicate folder id: f"});
    }
    {
        // The duplicate track comes after the bad send in the list, and still wins.
        RoutingSpec s = spec_with_master();
        RoutingTrackSpec bad = track("a");
        bad.sends = {RoutingSendSpec{"nowhere", 0, true}};
        s.tracks = {bad, track("b"), track("b")};
        cases.push_back({"duplicate track before unknown target", s, "duplicate track id: b"});
    }
    {
        RoutingSpec s = spec_with_master();
        RoutingTrackSpec t = track("a");
        t.sends = {RoutingSendSpec{"f", 0, true}};
        s.tracks = {t};
        s.folders = {folder("f")};
        // The folder "f" exists, yet the send fails: a track's send is not looked up among the
        // folders.
        cases.push_back({"track send to a folder", s, "unknown return target: f"});
    }
    {
        RoutingSpec s = spec_with_master();
        s.folders = {folder("f", "ghost")};
        cases.push_back({"unknown parent", s, "unknown parent folder: ghost"});
    }
    {
        RoutingSpec s = spec_with_master();
        s.folders = {folder("f", "f")};
        // A folder that is its own parent has its own message, although it is also a loop of one.
        // Sends to oneself are likewise told apart as a self route.
        cases.push_back({"self parent", s, "self parent folder: f"});
    }
    {
        RoutingSpec s = spec_with_master();
        RoutingFolderSpec f = folder("f");
        f.sends = {RoutingSendSpec{"f", -6, false}};
        s.folders = {f};
        cases.push_back({"folder send to itself", s, "self route: f"});
    }
    {
        RoutingSpec s = spec_with_master();
        RoutingFolderSpec f = folder("f");
        f.sends = {RoutingSendSpec{"ghost", 0, true}};
        s.folders = {f};
        cases.push_back({"unknown folder send", s, "unknown folder send: ghost"});
    }
    {
        RoutingSpec s = spec_with_master();
        RoutingReturnSpec r = return_bus("r");
        r.sends = {RoutingSendSpec{"r", 0, true}};
        s.returns = {r};
        cases.push_back({"return send to itself", s, "self route: r"});
    }
    {
        RoutingSpec s = spec_with_master();
        RoutingReturnSpec r = return_bus("r");
        r.sends = {RoutingSendSpec{"f", 0, true}};
        s.returns = {r};
        s.folders = {folder("f")};
        cases.push_back({"return send to a folder", s, "unknown bus target: f"});
    }
    {
        RoutingSpec s = spec_with_master();
        s.folders = {folder("a", "b"), folder("b", "a")};
        cases.push_back({"folders parent of each other", s, "mixer routing cycle at Folder(\"a\")"});
    }
    {
        RoutingSpec s = spec_with_master();
        RoutingFolderSpec a = folder("a");
        a.sends = {RoutingSendSpec{"b", 0, true}};
        s.folders = {a, folder("b", "a")};
        // Folder b plays into its parent a, and a's send goes back to b, so a -> b -> a closes a
        // loop. A parent link counts as a signal path just as a send does.
        cases.push_back({"send against the parent link", s, "mixer routing cycle at Folder(\"a\")"});
    }
    {
        RoutingSpec s = spec_with_master();
        RoutingReturnSpec r1 = return_bus("r1");
        r1.sends = {RoutingSendSpec{"r2", 0, true}};
        RoutingReturnSpec r2 = return_bus("r2");
        r2.sends = {RoutingSendSpec{"r1", 0, true}};
        s.returns = {r1, r2};
        cases.push_back({"returns sending to each other", s, "mixer routing cycle at Return(\"r1\")"});
    }
    for (const Case& c : cases) {
        auto graph = CompiledProjectRoutingGraph::compile(c.spec, no_latency);
        ASSERT_FALSE(graph) << c.name;
        EXPECT_EQ(graph.error().display(), c.error) << c.name;
    }
}

// Track T passes through folder F, which takes 100 samples, while "dry" goes straight to the
// master. The expected values equal the largest accumulated latency, 100, less what has gathered
// by the output of the node: T and dry have gathered 0 and get 100, F and the master have gathered
// 100 and get 0.
TEST(ProjectRoutingGraph, FolderLatencyIsCompensatedOnEveryOtherPath) {
    RoutingSpec spec = spec_with_master();
    spec.tracks = {track("T", "F"), track("dry")};
    spec.folders = {folder("F")};
    auto graph = CompiledProjectRoutingGraph::compile(spec, [](const MixerNodeId& node) -> std::uint32_t {
        return node == Node::folder("F") ? 100 : 0;
    });
    ASSERT_TRUE(graph);
    // T is listed first, but dry comes out first. Neither depends on the other, so the spec's
    // order is not kept here, and callers should rely only on sources coming before their targets.
    EXPECT_EQ(graph->order.front(), Node::track("dry"));
    EXPECT_EQ(graph->order, (std::vector<Node>{Node::track("dry"), Node::track("T"), Node::folder("F"), Node::master()}));
    EXPECT_EQ(graph->compensation_samples.at(Node::track("T")), 100u);
    EXPECT_EQ(graph->compensation_samples.at(Node::track("dry")), 100u);
    EXPECT_EQ(graph->compensation_samples.at(Node::folder("F")), 0u);
    EXPECT_EQ(graph->compensation_samples.at(Node::master()), 0u);
}

TEST(ProjectRoutingGraph, EdgesFollowOutputsFoldersSendsAndInputs) {
    RoutingSpec spec = spec_with_master();
    RoutingTrackSpec a = track("a", "F");
    // An explicit output wins over the folder: the expected edges hold a -> hw1 and none from a to
    // F.
    a.output = "hw1";
    a.input_port = "in1";
    a.sends = {RoutingSendSpec{"master", -3.5f, false}, RoutingSendSpec{"r", -6, true}};
    // A track whose folder does not exist is no error; it plays into the master. A folder with an
    // unknown parent and no output of its own is refused, as the error cases above show.
    RoutingTrackSpec b = track("b", "missing-folder");
    b.input_port = "in1";
    RoutingFolderSpec f = folder("F", "unknown");
    f.output = "hw2"; // the parent is not examined
    spec.tracks = {a, b};
    spec.folders = {f};
    spec.returns = {return_bus("r")};
    auto graph = CompiledProjectRoutingGraph::compile(spec, no_latency);
    ASSERT_TRUE(graph) << graph.error().display();
    // Edges come by tracks, then folders, then returns. Within a track the output is first, then
    // the hardware input, then the sends in their given order with number and flag carried over
    // unchanged.
    const std::vector<CompiledMixerEdge> expected{
        {Node::track("a"), Node::hardware_output("hw1"), 0, true},
        {Node::hardware_input("in1"), Node::track("a"), 0, true},
        {Node::track("a"), Node::master(), -3.5f, false},
        {Node::track("a"), Node::return_bus("r"), -6, true},
        {Node::track("b"), Node::master(), 0, true},
        {Node::hardware_input("in1"), Node::track("b"), 0, true},
        {Node::folder("F"), Node::hardware_output("hw2"), 0, true},
        {Node::return_bus("r"), Node::master(), 0, true},
    };
    EXPECT_EQ(graph->edges, expected);
    // One shared input node; every edge goes from an earlier to a later node.
    EXPECT_EQ(std::count(graph->order.begin(), graph->order.end(), Node::hardware_input("in1")), 1);
    // Gives the index in the processing order; a node that is not in it gets order.size(), past
    // all the others.
    auto position = [&](const Node& n) { return std::find(graph->order.begin(), graph->order.end(), n) - graph->order.begin(); };
    for (const CompiledMixerEdge& e : graph->edges) EXPECT_LT(position(e.from), position(e.to)) << e.from.text();
    // in1, a, b, F, r, the master, hw1 and hw2. The input shared by both tracks counts once.
    EXPECT_EQ(graph->order.size(), 8u);
}

// The text starts with the kind of node, and quotes, backslashes and newlines in ids are escaped,
// so a message stays on one line. The kind is also part of equality, which lets a folder and a
// return use the same id.
TEST(ProjectRoutingGraph, NodeTextQuotesAndEscapesTheId) {
    EXPECT_EQ(Node::master().text(), "Master");
    EXPECT_EQ(Node::folder("a").text(), "Folder(\"a\")");
    EXPECT_EQ(Node::hardware_input("x\"y\\z\n").text(), "HardwareInput(\"x\\\"y\\\\z\\n\")");
    EXPECT_NE(Node::folder("a"), Node::return_bus("a"));
}

} // namespace
} // namespace daw::audio_graph
