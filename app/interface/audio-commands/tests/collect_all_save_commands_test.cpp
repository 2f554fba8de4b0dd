// The collect-and-save and cancel bodies on one thread with a real save gate:
// the roots they build, the capture diagnostics they answer or refuse with,
// the answer's JSON, the cancel flag's life and a failure by exception.

#include "korvanel/audio_commands/collect_all_save_commands.hpp"

#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvanel::audio_commands {
namespace {

namespace fs = std::filesystem;

using project_media::testing::clip_refs;
using project_media::testing::project_using;
using project_media::testing::ref;
using project_media::testing::sha256sum;
using project_media::testing::tree_of;
using project_media::testing::write_file;

struct CountedProgress final : project_media::CollectProgressSink {
    std::size_t events = 0;
    // Ignores what the event says, since the tests only need to know how many arrived and whether
    // there were any.
    void collect_progress(const project_media::ProjectCollectProgress&) override { ++events; }
};

// Fails by exception instead of by a returned result, to reach the path that has to turn a throw
// into an error text.
class ThrowingCapture final : public persistence::ProjectArchiveCapture {
public:
    persistence::AraArchiveCaptureResult capture(project::Project,
                                                 const persistence::AraArchiveCapturePolicy&) override {
        throw std::runtime_error("capture broke");
    }
};

// Only the id is set; the tests rely on a binding with its other fields at their defaults being
// counted as enabled.
project::AraExtensionBinding enabled_binding(std::string id) {
    project::AraExtensionBinding binding;
    binding.id = std::move(id);
    return binding;
}

// Application folders below a temporary root, a saved source project with
// one file of its own and one take in the application audio folder.
class CollectAllSaveCommandTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in order, and the folders and paths below are
    // built from its path.
    daw::testing::TemporaryFolder root{"korvanel-collect-command"};
    shell::AppFolders folders{root.path() / "data", root.path() / "cache", root.path() / "resources"};
    std::string source = (root.path() / "src" / "song.korvanel").string();
    std::string target = (root.path() / "dest" / "song.korvanel").string();
    persistence::ProjectSaveGate gate;
    persistence::InactiveAraArchiveCapture capture;
    CountedProgress progress;
    project_media::CollectCancelFlag cancelled;

    void SetUp() override {
        write_file(root.path() / "data" / "audio" / "recordings" / "take.wav", "take");
        write_file(root.path() / "src" / "audio" / "own.wav", "own");
    }
    project::Project song() const {
        // One reference of each kind: the take lives in the application's audio folder, the other
        // file beside the source project, so a collect has to resolve both roots.
        return project_using({{ref("app", "recordings/take.wav"), ref("project", "own.wav")}});
    }
    std::expected<ProjectMediaCollectAllSaveResponse, std::string> collect(const project::Project& project) {
        // The gate and the cancel flag belong to the fixture, so a second collect in the same test
        // meets whatever state the first one left behind.
        return project_media_collect_all_and_save(target, source, project, capture, gate, folders, progress,
                                                  cancelled);
    }
};

TEST_F(CollectAllSaveCommandTest, CollectsWithTheApplicationsRootsAndAnswersItsJson) {
    const auto answer = collect(song());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const fs::path take = root.path() / "data" / "audio" / "recordings" / "take.wav";
    // The take moves into the project as media/, the first 12 digits of its SHA-256, a dash and
    // its old name. The project's own file keeps its path and only gains its hash.
    EXPECT_EQ(clip_refs(answer->project),
              (std::vector{ref("project", "media/" + sha256sum(take).substr(0, 12) + "-take.wav", sha256sum(take)),
                           ref("project", "own.wav", sha256sum(root.path() / "src" / "audio" / "own.wav"))}));
    EXPECT_EQ(progress.events, 2u);
    EXPECT_TRUE(answer->ara_archive_diagnostics.empty());

    // Only the two ends and the start of the plan are compared, enough to fix the order of the
    // answer's keys without repeating the whole project.
    const std::string text = json::to_compact_json(*answer);
    EXPECT_TRUE(text.starts_with(R"({"project":{"formatVersion":14,)")) << text.substr(0, 80);
    EXPECT_NE(text.find(R"(},"plan":{"items":[{"sourceRef":{"source":"app","path":"recordings/take.wav"},)"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("deduplicatedCount":0},"araArchiveDiagnostics":[]})")) << text;
}

TEST_F(CollectAllSaveCommandTest, AnInactiveBindingCollectsWithItsDiagnostic) {
    auto project = song();
    project.extras.ara_extension_bindings.push_back(enabled_binding("vocals"));
    const auto answer = collect(project);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(json::to_compact_json(answer->ara_archive_diagnostics),
              R"([{"bindingId":"vocals","code":"runtimeUnavailable","message":"ARA bridge runtime is not active"}])");
    // The diagnostic only accompanies the answer; the project is still written.
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(CollectAllSaveCommandTest, AnIncompleteCaptureRefusesAndWritesNothing) {
    auto project = song();
    // The ids run from b100 to b132, which makes 33 bindings, one above the limit of 32. The last
    // one, b132, is the one the refusal names.
    for (int index = 0; index < 33; ++index) {
        project.extras.ara_extension_bindings.push_back(enabled_binding("b" + std::to_string(100 + index)));
    }
    const auto before = tree_of(root.path());
    const auto answer = collect(project);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Project was not saved because live ARA data could not be captured: "
                              "b132 (BindingLimitExceeded): Project has more than 32 enabled ARA archive bindings");
    // Comparing the whole tree also catches a target folder or a copied file left behind by the
    // refused save.
    EXPECT_EQ(tree_of(root.path()), before);
    EXPECT_EQ(progress.events, 0u);
}

TEST_F(CollectAllSaveCommandTest, ACancelWithNothingRunningDoesNotStopTheNextCollect) {
    // With no collect running the flag simply stays set. The next collect succeeds because it
    // clears the flag as it starts, so an old cancel cannot end it.
    project_media_cancel_collect(cancelled);
    EXPECT_TRUE(cancelled.cancelled());
    const auto answer = collect(song());
    EXPECT_TRUE(answer.has_value()) << answer.error();
}

TEST_F(CollectAllSaveCommandTest, AWorkerThatThrowsAnswersTheWorkerText) {
    ThrowingCapture throwing;
    const auto answer =
        project_media_collect_all_and_save(target, source, song(), throwing, gate, folders, progress, cancelled);
    // The exception does not reach the caller; its text comes back as the error, behind a fixed
    // prefix.
    EXPECT_EQ(answer, std::unexpected(std::string("Project Save As worker failed: capture broke")));
    // Goes through the same gate as the throwing run, and can succeed only if that run let go of
    // it on the way out.
    EXPECT_TRUE(collect(song()).has_value()) << "the gate was released";
}

TEST(CollectCancelFlag, TheProcessWideFlagIsOneInstance) {
    EXPECT_EQ(&project_collect_cancelled(), &project_collect_cancelled());
    // Without an argument the cancel acts on the process-wide flag, which the next line reads
    // back.
    project_media_cancel_collect();
    EXPECT_TRUE(project_collect_cancelled().cancelled());
    // The flag outlives this test, so it is cleared for whatever runs later in the same process.
    project_collect_cancelled().clear();
}

} // namespace
} // namespace korvanel::audio_commands
