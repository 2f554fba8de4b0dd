// The autosave store the setup step builds for the engine worker: it writes
// through the application's one project save gate, with the registered ARA
// capture port, so an autosave is skipped while a manual save runs.

#include "running_application.hpp"

#include "korvanel/bootstrap/setup_runtime.hpp"
#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/ui/autosave_commands.hpp"

#include "daw/testing/ended_process.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using testing::RunningApplication;

// The registered port's capture, held until the test releases it.
class HeldCapture final : public persistence::ProjectArchiveCapture {
public:
    // Wraps the real port, so a released capture gives the result the manual save would have had
    // without the hold.
    explicit HeldCapture(std::shared_ptr<persistence::ProjectArchiveCapture> inner) : inner_(std::move(inner)) {}
    // Fulfilled once the manual save has reached its capture, which tells the test that the save
    // is under way.
    std::promise<void> entered;
    std::promise<void> release;

    persistence::AraArchiveCaptureResult capture(project::Project copy,
                                                 const persistence::AraArchiveCapturePolicy& policy) override {
        // Signals before it waits; the other way round, the test and the capture would wait for
        // each other. A promise can be fulfilled once, so one HeldCapture serves a single capture.
        entered.set_value();
        release.get_future().wait();
        return inner_->capture(std::move(copy), policy);
    }

private:
    std::shared_ptr<persistence::ProjectArchiveCapture> inner_;
};

// The store setup step 11 gives the engine worker of step 12.
std::shared_ptr<recovery::AutosaveStore> worker_autosave_store(const shell::AppHandle& app) {
    // Runs the real setup step against an otherwise empty context and takes the store it leaves
    // there, so the test gets the application's own wiring. A missing or failing step gives
    // nullptr, which the caller has to check.
    const auto steps = setup_steps();
    const auto step = std::find_if(steps.begin(), steps.end(), [](const SetupStep& s) { return s.number == 11; });
    if (step == steps.end()) return nullptr;
    SetupContext setup{.app = app, .backends = {}, .main_thread = nullptr, .event_sink = nullptr,
                       .autosave_dir = std::nullopt, .audio_folder = std::nullopt, .autosave_store = nullptr};
    if (!step->run(setup)) return nullptr;
    return setup.autosave_store;
}

TEST(AutosaveStartup, TheWorkersStoreSkipsAnAutosaveWhileAManualSaveHoldsTheGate) {
    // The process id keeps test processes that run side by side out of each other's folder, and
    // the removal below clears what an earlier run with the same id left.
    const auto scratch = std::filesystem::path(::testing::TempDir()) /
                         ("korvanel-autosave-startup-" + std::to_string(::getpid()));
    std::filesystem::remove_all(scratch);
    const auto autosaves = scratch / "autosave";
    RunningApplication running;
    const shell::AppHandle app = running.handle();
    const auto store = worker_autosave_store(app);
    ASSERT_NE(store, nullptr);
    auto project = project::Project::new_default();
    // Gives the project an ARA binding to capture; the diagnostic expected near the end names it.
    project.extras.ara_extension_bindings.emplace_back().id = "vocals";
    const auto cancel = std::make_shared<const std::atomic<bool>>(false);

    // Handed to the manual save alone. The application's registered port stays as it is, and the
    // store under test goes on using that one.
    HeldCapture held(app.shared_state<persistence::ProjectArchiveCapture>());
    auto manual = std::async(std::launch::async, [&] {
        return app.state<persistence::ProjectSaveGate>().run((scratch / "song.korvanel").string(), project, held);
    });
    // Without this wait the autosave could reach the gate first, and the manual save would be the
    // one turned away.
    held.entered.get_future().wait();
    // Runs on its own thread so that a store which waits for the gate shows up as a timeout after
    // 10 seconds instead of blocking the test.
    auto skipped = std::async(std::launch::async,
                              [&] { return store->write_generation(autosaves, "p1", project, 5, cancel); });
    const bool answered = skipped.wait_for(10s) == std::future_status::ready;
    // Released before the first assertion: a failed ASSERT leaves the test, and the futures of
    // std::async join their threads when destroyed, which would hang on a capture still held.
    held.release.set_value();
    ASSERT_TRUE(answered) << "the autosave waited for the manual save";
    const auto answer = skipped.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "autosave skipped because another Project save is in progress");
    EXPECT_FALSE(std::filesystem::exists(autosaves)) << "the skipped autosave wrote nothing";
    // Waits for the manual save to finish, so the gate is free for the next write.
    ASSERT_TRUE(manual.get().has_value());

    // With the gate free the same store captures through the registered port
    // and writes a generation.
    ::testing::internal::CaptureStderr();
    // The arguments are those of the skipped call, so the gate is what makes the difference. The
    // capture reports the missing bridge on stderr, yet the generation is still written.
    const auto written = store->write_generation(autosaves, "p1", project, 5, cancel);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("[autosave][ARA] project=p1 binding=vocals code=RuntimeUnavailable: "
                           "ARA bridge runtime is not active\n"),
              std::string::npos)
        << printed;
    ASSERT_TRUE(written.has_value()) << written.error();
    // Exactly one generation exists, the one just written.
    EXPECT_EQ(persistence::generation_paths(autosaves, "p1").value(), std::vector{*written});
    EXPECT_EQ(running.quit_and_wait(), 0);
    std::filesystem::remove_all(scratch);
}

// Autosaves killed in the middle of a write leave their temporaries; start-up
// removes them, and nothing a running writer may still be writing.
TEST(AutosaveStartup, StartUpRemovesTheTemporariesOfKilledAutosaves) {
    daw::testing::TemporaryFolder root("korvanel-autosave-sweep");
    const auto autosaves = root.path() / "data" / "autosave";
    std::filesystem::create_directories(autosaves);
    // The number after "tmp-" is the writer's process id. This one belongs to a process that has
    // ended, the next name carries none, and the third names the test's parent, which is still
    // running.
    const std::string killed = "p.g1000-0.korvanel.autosave.tmp-" + std::to_string(daw::testing::ended_process_id());
    const std::string of_an_earlier_version = "q.g1000-1.korvanel.autosave.tmp";
    const std::string running_writer = "p.g1001-2.korvanel.autosave.tmp-" + std::to_string(::getppid());
    // The files must be there before the application is built below, since the sweep is part of
    // its start.
    for (const auto& name : {killed, of_an_earlier_version, running_writer}) std::ofstream(autosaves / name) << "partial";

    // The data folder is the parent of the "autosave" folder filled above, so start-up sweeps
    // exactly those files.
    RunningApplication running({}, testing::running_fake_output(),
                               shell::AppFolders{root.path() / "data", root.path() / "cache", root.path() / "resources"});
    EXPECT_FALSE(std::filesystem::exists(autosaves / killed));
    EXPECT_FALSE(std::filesystem::exists(autosaves / of_an_earlier_version));
    EXPECT_TRUE(std::filesystem::exists(autosaves / running_writer));
    EXPECT_EQ(running.quit_and_wait(), 0);
}

// After a crash the autosave folder holds generations newer than their clean
// markers: the step that finds the folder says how many projects can be recovered.
TEST(AutosaveStartup, TheFolderStepNamesHowManyProjectsCanBeRecovered) {
    const daw::testing::TemporaryFolder scratch("korvanel-recoverable");
    shell::AppFolders folders;
    folders.data = scratch.path() / "data";
    RunningApplication running({}, testing::running_fake_output(), folders);
    const shell::AppHandle app = running.handle();
    const auto folder = ui::autosave_dir(app);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    const auto steps = setup_steps();
    const auto step = std::find_if(steps.begin(), steps.end(), [](const SetupStep& s) { return s.number == 9; });
    ASSERT_NE(step, steps.end());
    // Each call runs step 9 again on a fresh context and returns what was printed meanwhile, so
    // the count can be compared as the folder changes.
    const auto printed_by_step = [&] {
        SetupContext setup{.app = app, .backends = {}, .main_thread = nullptr, .event_sink = nullptr,
                           .autosave_dir = std::nullopt, .audio_folder = std::nullopt, .autosave_store = nullptr};
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(step->run(setup));
        return ::testing::internal::GetCapturedStderr();
    };
    // Other threads of the application may print too: only the step's line counts.
    EXPECT_EQ(printed_by_step().find("[autosave]"), std::string::npos);

    // Writes straight into the folder the application uses, standing in for the generations a
    // crashed run leaves behind.
    persistence::FsAutosaveStore store;
    const auto cancel = std::make_shared<const std::atomic<bool>>(false);
    const auto project = project::Project::new_default();
    for (const char* key : {"p1", "p2"}) ASSERT_TRUE(store.write_generation(*folder, key, project, 5, cancel));
    // Neither project has a clean marker yet, so both count.
    EXPECT_NE(printed_by_step().find("[autosave] 2 projects can be recovered: \"list_autosaves\" lists them\n"),
              std::string::npos);
    // The marker comes after the generation of "p2", which takes that project out of the count:
    // two become one, and the message turns to the singular.
    ASSERT_TRUE(persistence::mark_clean_shutdown(*folder, "p2"));
    EXPECT_NE(printed_by_step().find("[autosave] 1 project can be recovered: \"list_autosaves\" lists it\n"),
              std::string::npos);
    EXPECT_EQ(running.quit_and_wait(), 0);
}

} // namespace
} // namespace korvanel::bootstrap
