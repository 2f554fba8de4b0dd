/*
 * Checks the capturing store between a recording inner store and a fake gate. The fake gate
 * renames the project it passes on, so the recorded name tells whether the captured copy or the
 * caller's original was written.
 */
#include "korvanel/recovery/ara_capturing_autosave_store.hpp"

#include <gtest/gtest.h>

namespace korvanel::recovery {
namespace {

class RecordingStore final : public AutosaveStore {
public:
    std::vector<std::string> written_names;
    // Kept so the test can check that the caller's own flag reached the inner store.
    AutosaveCancelFlag last_cancel;

    std::expected<std::filesystem::path, std::string> write_generation(const std::filesystem::path& folder,
                                                                       std::string_view key,
                                                                       const project::Project& project, std::uint64_t,
                                                                       const AutosaveCancelFlag& cancel) override {
        written_names.push_back(project.model.name);
        last_cancel = cancel;
        // The returned path shows both the folder and the key that arrived.
        return folder / std::string(key);
    }
};

// A gate that is either held by another save or captures by renaming the copy.
class FakeGate final : public AutosaveSaveGate {
public:
    bool busy = false;
    std::vector<std::string> project_ids;
    std::optional<std::expected<std::filesystem::path, std::string>> try_run(const project::Project& project,
                                                                             std::string_view project_id,
                                                                             const AutosaveCancelFlag&,
                                                                             const WriteStep& write) override {
        // Recorded before the busy check, so refused attempts are listed as well.
        project_ids.emplace_back(project_id);
        if (busy) return std::nullopt;
        auto captured = project.clone();
        // Changes only the clone; the project passed in is const and keeps its name.
        captured.model.name += " (captured)";
        return write(captured);
    }
};

TEST(AraCapturingAutosaveStore, WritesTheCapturedCopyOrNothingWhileTheGateIsHeld) {
    // The test keeps its own shared pointers, so it can inspect both fakes after the store has
    // used them.
    auto inner = std::make_shared<RecordingStore>();
    auto gate = std::make_shared<FakeGate>();
    AraCapturingAutosaveStore store(inner, gate);
    auto project = project::Project::new_default();
    project.model.name = "Song";
    const auto cancel = std::make_shared<const std::atomic<bool>>(false);

    const auto written = store.write_generation("/autosave", "p1", project, 5, cancel);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, std::filesystem::path("/autosave/p1"));
    EXPECT_EQ(inner->written_names, std::vector<std::string>{"Song (captured)"});
    // Compares the pointers, so a new flag holding the same value would fail.
    EXPECT_EQ(inner->last_cancel, cancel);
    EXPECT_EQ(gate->project_ids, std::vector<std::string>{"p1"});

    // From here the gate refuses, as it would during another save.
    gate->busy = true;
    const auto skipped = store.write_generation("/autosave", "p1", project, 5, cancel);
    ASSERT_FALSE(skipped.has_value());
    EXPECT_EQ(skipped.error(), "autosave skipped because another Project save is in progress");
    // Still one write, the one from the first call: the refused autosave never reached the inner
    // store.
    EXPECT_EQ(inner->written_names.size(), 1U);
}

} // namespace
} // namespace korvanel::recovery
