// The project save gate with the live capture over a real bridge registry:
// manual saves into a temporary folder and autosaves through the autosave
// store the application uses, with bridges whose stores are scripted.

#include "support/live_binding.hpp"

#include "korvanel/persistence/project_files.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace korvanel::ara_archive_capture {
namespace {

using namespace testing;

// A live store that fails while a last good archive exists: the manual save
// writes nothing and says why; the autosave writes the last good archive.
TEST(LiveProjectSaveGate, AFailedLiveStoreRefusesTheManualSaveButNotTheAutosave) {
    LiveBinding live;
    daw::testing::TemporaryFolder folder("korvanel-live-save");
    const fs::path target = folder.path() / "Song.korvanel";

    const auto saved = live.gate->run(target.string(), live.project, *live.capture);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "Project was not saved because live ARA data could not be captured: b (CaptureFailed): live ARA "
              "archive capture failed; a previous last-good archive was retained, so the manual save must not publish");
    EXPECT_FALSE(fs::exists(target));

    auto store = autosave_store(live);
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    ::testing::internal::CaptureStderr();
    const auto written = store.write_generation(folder.path() / "autosave", "p-1", live.project, 3, cancel);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(printed,
              "[autosave][ARA] project=p-1 binding=b code=CaptureFailed: live ARA archive capture failed; a previous "
              "last-good archive was retained, so the manual save must not publish\n");
    const auto recovered = persistence::latest_recoverable(folder.path() / "autosave", "p-1");
    ASSERT_TRUE(recovered && *recovered);
    EXPECT_EQ(stored_archive_bytes((*recovered)->project), "last good");
    EXPECT_EQ(live.control->store_calls(), 2u);
}

// A manual save of a live archive writes it; without bindings the gate
// writes exactly what saving alone writes.
TEST(LiveProjectSaveGate, ManualSavesWriteLiveArchivesAndOtherwiseExactlyWhatSavingAloneWrites) {
    daw::testing::TemporaryFolder folder("korvanel-live-save");
    {
        LiveBinding live;
        live.control->script(archive_of("fresh"));
        const auto saved = live.gate->run((folder.path() / "live.korvanel").string(), live.project, *live.capture);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_TRUE(saved->diagnostics.empty());
        const auto loaded = persistence::load_project((folder.path() / "live.korvanel").string(), {});
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(stored_archive_bytes(loaded->project), "fresh");
    }
    auto plain = project::Project::new_default();
    plain.model.name = "No bindings";
    LiveBinding live;
    const auto gated = live.gate->run((folder.path() / "gated.korvanel").string(), plain, *live.capture);
    ASSERT_TRUE(gated) << gated.error();
    EXPECT_TRUE(gated->diagnostics.empty());
    ASSERT_TRUE(persistence::save_project((folder.path() / "alone.korvanel").string(), plain));
    EXPECT_EQ(read_file(folder.path() / "gated.korvanel"), read_file(folder.path() / "alone.korvanel"));
    EXPECT_EQ(live.control->store_calls(), 0u);
}

} // namespace
} // namespace korvanel::ara_archive_capture
