// Manual saves and autosaves on their own threads through one project save
// gate: an autosave never waits for a manual save (it is skipped and writes
// nothing), and a manual save waits for an autosave that holds the gate.

#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/project_files.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/persistence/project_save_gate_autosave.hpp"

#include "../scratch_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace korvanel::persistence {
namespace {

using namespace std::chrono_literals;
using testing::ScratchFolder;

// The inactive port whose first capture waits until the test releases it.
class HeldCapture final : public ProjectArchiveCapture {
public:
    // A promise can be set once, and a second set_value would throw; the call counter below keeps
    // later captures away from both promises.
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<int> calls{0};

    AraArchiveCaptureResult capture(project::Project copy, const AraArchiveCapturePolicy& policy) override {
        // fetch_add returns the value before the addition, so exactly one caller sees 0 and waits,
        // even if captures come from several threads.
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            release.get_future().wait();
        }
        return InactiveAraArchiveCapture().capture(std::move(copy), policy);
    }
};

// A missing folder counts as empty, because a skipped autosave may not have created it and
// directory_iterator throws on a path that does not exist.
std::size_t files_in(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return 0;
    const auto entries = std::filesystem::directory_iterator(folder);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

TEST(ProjectSaveGateConcurrency, AnAutosaveDuringAManualSaveIsSkippedAndWritesNothing) {
    ScratchFolder scratch;
    const auto autosaves = scratch / "autosave";
    auto gate = std::make_shared<ProjectSaveGate>();
    auto capture = std::make_shared<HeldCapture>();
    recovery::AraCapturingAutosaveStore store(std::make_shared<FsAutosaveStore>(),
                                              std::make_shared<ProjectSaveGateForAutosave>(gate, capture));
    // Stays false throughout, so the skip cannot come from cancellation.
    const auto project = project::Project::new_default();
    const auto cancel = std::make_shared<const std::atomic<bool>>(false);

    // launch::async is needed: a deferred task would not start before get(), and the wait for
    // `entered` below would never end.
    auto manual = std::async(std::launch::async,
                             [&] { return gate->run((scratch / "song.korvanel").string(), project, *capture); });
    // From here on the manual save is inside its capture and holds the gate until `release` is
    // set.
    capture->entered.get_future().wait();

    // Run on its own thread so that an autosave that blocks shows up as a timeout instead of
    // hanging the test.
    auto skipped = std::async(std::launch::async,
                              [&] { return store.write_generation(autosaves, "p1", project, 5, cancel); });
    const bool answered = skipped.wait_for(10s) == std::future_status::ready;
    // Must come before the ASSERT. Leaving the test early would destroy the `manual` future, which
    // waits for its thread, and that thread waits for this release.
    capture->release.set_value();
    ASSERT_TRUE(answered) << "the autosave waited for the manual save";
    const auto answer = skipped.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "autosave skipped because another Project save is in progress");
    EXPECT_EQ(capture->calls.load(), 1) << "nothing was captured for the skipped autosave";
    EXPECT_EQ(files_in(autosaves), 0u);

    ASSERT_TRUE(manual.get().has_value());
    EXPECT_TRUE(std::filesystem::exists(scratch / "song.korvanel"));
    // With the manual save finished, the same store writes normally, so one skip does not affect
    // later autosaves.
    const auto next = store.write_generation(autosaves, "p1", project, 5, cancel);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(generation_paths(autosaves, "p1").value(), std::vector{*next});
}

TEST(ProjectSaveGateConcurrency, AManualSaveWaitsForTheAutosaveThatHoldsTheGate) {
    ScratchFolder scratch;
    ProjectSaveGate gate;
    InactiveAraArchiveCapture capture;
    const auto project = project::Project::new_default();
    std::mutex order_mutex;
    std::vector<std::string> order;
    // Called from both the autosave and the manual save thread, hence the lock.
    const auto note = [&](std::string step) {
        const std::lock_guard held(order_mutex);
        order.push_back(std::move(step));
    };

    std::promise<void> writing;
    std::promise<void> release;
    auto autosave = std::async(std::launch::async, [&] {
        // The callback runs while the gate is held, so blocking inside it keeps the gate taken for
        // as long as the test needs.
        return gate.try_run(project, capture, nullptr, "p1", [&](const project::Project&) {
            writing.set_value();
            release.get_future().wait();
            note("autosave written");
            return std::expected<std::filesystem::path, std::string>(scratch / "generation");
        });
    });
    writing.get_future().wait();

    // Runs on the test's own thread: it must return at once, since `release` is set further down.
    const auto second = gate.try_run(project, capture, nullptr, "p1", [](const project::Project&) {
        return std::expected<std::filesystem::path, std::string>(std::filesystem::path("unexpected"));
    });
    EXPECT_FALSE(second.has_value()) << "a second autosave finds the gate held";

    auto manual = std::async(std::launch::async, [&] {
        auto saved = gate.run((scratch / "song.korvanel").string(), project, capture);
        note("manual saved");
        return saved;
    });
    // Gives the manual save time to finish too early. The firm check is the order at the end: the
    // autosave notes its step before its callback returns and the gate is free.
    EXPECT_EQ(manual.wait_for(20ms), std::future_status::timeout);
    release.set_value();
    ASSERT_TRUE(autosave.get().has_value());
    ASSERT_TRUE(manual.get().has_value());
    EXPECT_EQ(order, (std::vector<std::string>{"autosave written", "manual saved"}));
}

} // namespace
} // namespace korvanel::persistence
