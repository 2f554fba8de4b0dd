// What a project load reports about bus routing agrees with what the mixer's
// routing compiler accepts: a load names a problem exactly when the compiler
// refuses the project's routing.

#include "korvanel/audio_engine/project_routing_spec.hpp"

#include "korvanel/project/bus_routing_check.hpp"

#include "daw/audio_graph/project_routing_graph.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvanel::audio_engine {
namespace {

using project::BusTrack;
using project::FolderBusTrack;
using project::ProjectModel;
using project::ReturnRole;

// Tracks in a folder and sending to a return, nested folders, a return that
// sends to another and to the master: routing the compiler accepts.
project::Project accepted_project() {
    // The signal runs audio -> inner -> outer, with inner also sending to side and hall, hall to
    // room, and midi, side and room to the master. The cases below change this graph by position:
    // track 0 is audio and 1 midi, folder 0 is inner and 1 outer, return 0 is hall and 1 room.
    // Reordering the lists would change what the cases mean.
    project::Project p = project::Project::new_default();
    ProjectModel& m = p.model;
    project::AudioTrack audio{.id = "audio", .folder_bus_id = "inner", .sends = {{.target_bus_id = "hall"}}};
    project::MidiTrack midi{.id = "midi", .sends = {{.target_bus_id = m.master_bus.id}}};
    m.tracks = {audio, midi};
    m.folder_buses = {
        {.id = "inner", .parent_folder_id = "outer", .sends = {{.target_bus_id = "side"}, {.target_bus_id = "hall"}}},
        {.id = "outer"},
        {.id = "side", .sends = {{.target_bus_id = m.master_bus.id}}},
    };
    m.return_buses = {
        {.id = "hall", .role = ReturnRole{0}, .sends = {{.target_bus_id = "room"}}},
        {.id = "room", .role = ReturnRole{1}, .sends = {{.target_bus_id = m.master_bus.id}}},
    };
    return p;
}

// The reference points into the vector, so it must not be kept across a push_back to folder_buses.
// An index past the end throws instead of touching other memory.
FolderBusTrack& folder(ProjectModel& m, std::size_t index) { return m.folder_buses.at(index); }
BusTrack& return_bus(ProjectModel& m, std::size_t index) { return m.return_buses.at(index); }

TEST(RoutingLoadAgreement, TheLoadNamesAProblemExactlyWhenTheCompilerRefusesTheRouting) {
    // Each case makes one change to a fresh accepted project. `accepted` is the verdict expected
    // of the compiler; the load's diagnostics are not listed here but compared with that verdict
    // in the loop.
    const struct {
        const char* name;
        std::function<void(ProjectModel&)> change;
        bool accepted;
    } cases[] = {
        {"as built", [](ProjectModel&) {}, true},
        {"a track whose folder names no folder bus", [](ProjectModel& m) {
             // A track may name a missing folder and still be accepted, unlike a folder whose
             // parent is missing, further down.
             std::get<project::AudioTrack>(m.tracks[0]).folder_bus_id = "gone";
         }, true},
        {"return buses sending to each other", [](ProjectModel& m) {
             // Closes the loop hall -> room -> hall, since hall already sends to room.
             return_bus(m, 1).sends.push_back({.target_bus_id = "hall"});
         }, false},
        {"a return bus sending to itself", [](ProjectModel& m) {
             return_bus(m, 0).sends.push_back({.target_bus_id = "hall"});
         }, false},
        {"a return bus sending to a folder bus", [](ProjectModel& m) {
             // No loop arises here, as outer sends nowhere and has no parent. The refusal is about
             // the kind of target: a return may not send to a folder, while the folder inner may
             // send to the folder side.
             return_bus(m, 0).sends.push_back({.target_bus_id = "outer"});
         }, false},
        {"a track sending to an unknown bus", [](ProjectModel& m) {
             std::get<project::MidiTrack>(m.tracks[1]).sends.push_back({.target_bus_id = "gone"});
         }, false},
        {"a track sending to a folder bus", [](ProjectModel& m) {
             // Again no loop: a track may send to a return or the master, but not to a folder.
             std::get<project::MidiTrack>(m.tracks[1]).sends.push_back({.target_bus_id = "outer"});
         }, false},
        {"a folder bus sending to an unknown bus", [](ProjectModel& m) {
             folder(m, 1).sends.push_back({.target_bus_id = "gone"});
         }, false},
        {"a folder bus sending to itself", [](ProjectModel& m) {
             folder(m, 1).sends.push_back({.target_bus_id = "outer"});
         }, false},
        {"a folder whose parent does not exist", [](ProjectModel& m) { folder(m, 1).parent_folder_id = "gone"; },
         false},
        {"a folder with an output whose parent does not exist", [](ProjectModel& m) {
             folder(m, 1).parent_folder_id = "gone";
             // With an output of its own the folder no longer depends on its parent link, so the
             // same missing parent that was refused above is accepted.
             m.mixer_routing.outputs["outer"] = "out-3";
         }, true},
        {"a folder that is its own parent", [](ProjectModel& m) { folder(m, 1).parent_folder_id = "outer"; }, false},
        {"a folder with an output that is its own parent", [](ProjectModel& m) {
             folder(m, 1).parent_folder_id = "outer";
             m.mixer_routing.outputs["outer"] = "out-3";
         }, true},
        {"folders that are each other's parent", [](ProjectModel& m) { folder(m, 1).parent_folder_id = "inner"; },
         false},
        {"the same through a folder with an output", [](ProjectModel& m) {
             // The parent loop inner -> outer -> inner is cut at outer, which goes to its output
             // instead. One folder with an output is enough; inner still has none.
             folder(m, 1).parent_folder_id = "inner";
             m.mixer_routing.outputs["outer"] = "out-3";
         }, true},
        {"a send against a parent link", [](ProjectModel& m) { folder(m, 1).sends.push_back({.target_bus_id = "inner"}); },
         false},
        {"two folder buses with one id", [](ProjectModel& m) { m.folder_buses.push_back({.id = "side"}); }, false},
        {"two return buses with one id", [](ProjectModel& m) {
             m.return_buses.push_back({.id = "room", .role = ReturnRole{2}});
         }, false},
        {"two tracks with one id", [](ProjectModel& m) { m.tracks.push_back(project::MidiTrack{.id = "audio"}); },
         false},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so no change carries over into the next.
        project::Project p = accepted_project();
        c.change(p.model);
        const auto compiled = daw::audio_graph::CompiledProjectRoutingGraph::compile(
            routing_spec_from_project(p), [](const daw::audio_graph::MixerNodeId&) { return 0u; });
        const auto diagnostics = project::bus_routing_diagnostics(p.model);
        // The error may only be read when there is no compiled graph, hence the check before it in
        // each message.
        EXPECT_EQ(compiled.has_value(), c.accepted) << c.name << ": " << (compiled ? "" : compiled.error().message);
        // Compared with the compiler's actual answer rather than with `accepted`, so it still
        // tells whether the two sides agree when a case's expected verdict is out of date.
        EXPECT_EQ(diagnostics.empty(), compiled.has_value())
            << c.name << ": " << (compiled ? "accepted" : compiled.error().message) << " / "
            << project::json::to_compact_json(diagnostics);
    }
}

} // namespace
} // namespace korvanel::audio_engine
