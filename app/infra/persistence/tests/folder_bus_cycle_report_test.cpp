// Folder bus cycles found when a document is loaded: reported to the user as
// diagnostics, with the document left as it was written.

#include "korvanel/persistence/project_document_codec.hpp"

#include <gtest/gtest.h>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;

// Goes through the JSON text, as a real load does, so the check inside decode runs and not just a
// helper.
TEST(FolderBusCycleReport, ALoadReportsEachCycleAndKeepsTheFolders) {
    Project project = Project::new_default();
    // Drums and band are each other's parent, and fx sends to itself, so a parent link and a send
    // both count as edges. Vocals hangs below band but nothing leads back to it, so it gets no
    // diagnostic.
    project.model.folder_buses = {
        {.id = "drums", .name = "Drums", .parent_folder_id = "band"},
        {.id = "band", .name = "Band", .parent_folder_id = "drums"},
        {.id = "fx", .name = "FX", .sends = {{.target_bus_id = "fx"}}},
        {.id = "vocals", .name = "Vocals", .parent_folder_id = "band"},
    };
    const std::vector<FolderBusTrack> written = project.model.folder_buses;

    auto loaded = decode(json::to_compact_json(project), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->project.model.folder_buses, written);
    // Each path starts at the owner and ends by naming it again, which is why the self-send reads
    // fx -> fx.
    EXPECT_EQ(json::to_compact_json(loaded->diagnostics),
              R"([{"code":"folderBusCycle","scope":"project","ownerId":"drums",)"
              R"("message":"folder buses feed each other in a cycle: drums -> band -> drums"},)"
              R"({"code":"folderBusCycle","scope":"project","ownerId":"fx",)"
              R"("message":"folder buses feed each other in a cycle: fx -> fx"}])");

    // With only the drums to band link left, the same two ids form no cycle and nothing is
    // reported.
    project.model.folder_buses = {{.id = "band"}, {.id = "drums", .parent_folder_id = "band"}};
    auto sound = decode(json::to_compact_json(project), {});
    ASSERT_TRUE(sound.has_value()) << sound.error();
    EXPECT_TRUE(sound->diagnostics.empty());
}

} // namespace
} // namespace korvanel::persistence
