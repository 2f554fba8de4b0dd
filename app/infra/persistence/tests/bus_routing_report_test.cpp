// Bus routing that the mixer would refuse, found when a document is loaded:
// reported to the user as diagnostics, with the document left as it was
// written.

#include "korvanel/persistence/project_document_codec.hpp"

#include <gtest/gtest.h>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;

// Diagnostics are compared as one JSON text, which fixes their number, order, codes and wording
// together.
TEST(BusRoutingReport, ALoadReportsEachCycleAndKeepsTheFolders) {
    Project project = Project::new_default();
    // "drums" and "band" are each other's parent, which makes one cycle, reported once and under
    // "drums", listed first. "fx" sends to itself, a cycle of length one. "vocals" feeds into the
    // first cycle but is not on it, so it gets no report.
    project.model.folder_buses = {
        {.id = "drums", .name = "Drums", .parent_folder_id = "band"},
        {.id = "band", .name = "Band", .parent_folder_id = "drums"},
        {.id = "fx", .name = "FX", .sends = {{.target_bus_id = "fx"}}},
        {.id = "vocals", .name = "Vocals", .parent_folder_id = "band"},
    };
    // Copied before the round trip, so the comparison shows that decoding reports the cycle
    // without cutting it.
    const std::vector<FolderBusTrack> written = project.model.folder_buses;

    auto loaded = decode(json::to_compact_json(project), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->project.model.folder_buses, written);
    EXPECT_EQ(json::to_compact_json(loaded->diagnostics),
              R"([{"code":"folderBusCycle","scope":"project","ownerId":"drums",)"
              R"("message":"folder buses feed each other in a cycle: drums -> band -> drums"},)"
              R"({"code":"folderBusCycle","scope":"project","ownerId":"fx",)"
              R"("message":"folder buses feed each other in a cycle: fx -> fx"}])");

    // The same two folders with a single parent link: "drums" feeds "band", which has no parent,
    // so nothing may be reported.
    project.model.folder_buses = {{.id = "band"}, {.id = "drums", .parent_folder_id = "band"}};
    auto sound = decode(json::to_compact_json(project), {});
    ASSERT_TRUE(sound.has_value()) << sound.error();
    EXPECT_TRUE(sound->diagnostics.empty());
}

TEST(BusRoutingReport, ALoadReportsEveryRefusedRouteAndKeepsTheBuses) {
    Project project = Project::new_default();
    // "echo" feeds itself, "hall" and "room" feed each other, and "room" also names a bus that
    // does not exist. Being on a cycle does not hide the unknown target: "room" gets its own
    // report for "gone".
    project.model.return_buses = {
        {.id = "echo", .role = ReturnRole{0}, .sends = {{.target_bus_id = "echo"}}},
        {.id = "hall", .role = ReturnRole{1}, .sends = {{.target_bus_id = "room"}}},
        {.id = "room", .role = ReturnRole{2}, .sends = {{.target_bus_id = "hall"}, {.target_bus_id = "gone"}}},
    };
    // The two "keys" entries share an id, and the first also names an unknown parent; both
    // problems are reported.
    project.model.folder_buses = {
        {.id = "drums", .parent_folder_id = "band"},
        {.id = "band", .parent_folder_id = "drums"}, // routed to a hardware output: no cycle
        {.id = "keys", .parent_folder_id = "nowhere"},
        {.id = "keys"},
    };
    // This output is what keeps "drums" and "band" from counting as a cycle, though their parent
    // links are the same as in the test above.
    project.model.mixer_routing.outputs["band"] = "out-3";
    // The first default track must be a MIDI track, or std::get throws. "drums" exists, but as a
    // folder bus, and a send may only reach a return bus.
    std::get<MidiTrack>(project.model.tracks[0]).sends = {{.target_bus_id = "drums"}};
    const ProjectModel written = project.model;

    auto loaded = decode(json::to_compact_json(project), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->project.model.return_buses, written.return_buses);
    EXPECT_EQ(loaded->project.model.folder_buses, written.folder_buses);
    EXPECT_EQ(loaded->project.model.tracks, written.tracks);
    // Reports are grouped by kind and not by place in the document: the duplicate id, the track's
    // send, the folder parent, the return bus send, then the cycles.
    EXPECT_EQ(json::to_compact_json(loaded->diagnostics),
              R"([{"code":"duplicateRoutingId","scope":"project","ownerId":"keys",)"
              R"("message":"two folder buses have the id 'keys'"},)"
              R"({"code":"unknownSendTarget","scope":"project","ownerId":"track-1",)"
              R"("message":"track 'track-1' sends to 'drums', which is no return bus"},)"
              R"({"code":"unknownParentFolder","scope":"project","ownerId":"keys",)"
              R"("message":"folder bus 'keys' has the parent 'nowhere', which is no folder bus"},)"
              R"({"code":"unknownSendTarget","scope":"project","ownerId":"room",)"
              R"("message":"return bus 'room' sends to 'gone', which is no return bus"},)"
              R"({"code":"returnBusCycle","scope":"project","ownerId":"echo",)"
              R"("message":"return buses feed each other in a cycle: echo -> echo"},)"
              R"({"code":"returnBusCycle","scope":"project","ownerId":"hall",)"
              R"("message":"return buses feed each other in a cycle: hall -> room -> hall"}])");
}

// Every read of a document (a file load, an install, an export) renames the
// later of two tracks' audio clips sharing an id and says so, and reports ids
// the mixer would merge; a document saved after the repair loads without one.
TEST(BusRoutingReport, ALoadRenamesAClipWhoseIdAnotherTrackHasAndReportsMergedIds) {
    Project project = Project::new_default();
    AudioTrack first{.id = "a", .clips = {AudioClip{.id = "same", .length_beats = 1.0}}};
    AudioTrack second{.id = "b", .clips = {AudioClip{.id = "same", .length_beats = 1.0}}};
    // The third track has an empty id; its report carries no ownerId, as there is no id to give.
    project.model.tracks = {first, second, MidiTrack{.id = ""}};
    // Different ids but the same return index 0, which is the case reported as merging into one
    // return bus.
    project.model.return_buses = {{.id = "hall", .role = ReturnRole{0}}, {.id = "room", .role = ReturnRole{0}}};

    auto loaded = decode(json::to_compact_json(project), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(std::get<AudioTrack>(loaded->project.model.tracks[0]).clips[0].id, "same");
    // The first holder keeps its id and the later one gets a suffix, so references to the clip of
    // track "a" still hold.
    EXPECT_EQ(std::get<AudioTrack>(loaded->project.model.tracks[1]).clips[0].id, "same-2");
    EXPECT_EQ(json::to_compact_json(loaded->diagnostics),
              R"([{"code":"duplicateClipId","scope":"project","ownerId":"b",)"
              R"("message":"audio clip 'same' of track 'b' has the id of a clip of track 'a'; it is now 'same-2'"},)"
              R"({"code":"duplicateReturnIndex","scope":"project","ownerId":"room",)"
              R"("message":"return buses 'hall' and 'room' share return index 0; they play as one return bus"},)"
              R"({"code":"emptyTrackId","scope":"project",)"
              R"("message":"a track has an empty id; nothing can address its mixer strip"}])");

    // The empty track id and the shared return index are only reported, not repaired, so both are
    // taken out by hand. What then remains is the clip rename, and the clean reload shows that it
    // was saved.
    loaded->project.model.tracks.pop_back();
    loaded->project.model.return_buses.pop_back();
    auto saved = encode(loaded->project);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    auto reloaded = decode(*saved, {});
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
    EXPECT_TRUE(reloaded->diagnostics.empty()) << json::to_compact_json(reloaded->diagnostics);
}

} // namespace
} // namespace korvanel::persistence
