// Collect-and-save against manual saves and autosaves on other threads
// through one real project save gate: an autosave during a collect is skipped
// at once, a manual save waits for the collect to end, and a cancel sent while
// the collect waits for a manual save ends it as soon as it takes the gate.

#include "korvanel/audio_commands/collect_all_save_commands.hpp"

#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace korvanel::audio_commands {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using project_media::testing::project_using;
using project_media::testing::ref;
using project_media::testing::tree_of;
using project_media::testing::write_file;

// Holds the collect inside its first copy's progress until released.
struct HeldProgress final : project_media::CollectProgressSink {
    std::promise<void> entered;
    // Has to be assigned before the collect starts, because the first event waits on it.
    std::shared_future<void> release;
    std::atomic<int> events{0};

    void collect_progress(const project_media::ProjectCollectProgress&) override {
        // A promise can be set only once and a second set_value throws, so just the first event
        // signals and waits. Later copies run straight through.
        if (events.fetch_add(1) == 0) {
            entered.set_value();
            release.wait();
        }
    }
};

// The inactive capture whose first call waits until released.
class HeldCapture final : public persistence::ProjectArchiveCapture {
public:
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<int> calls{0};

    persistence::AraArchiveCaptureResult capture(project::Project copy,
                                                 const persistence::AraArchiveCapturePolicy& policy) override {
        // Both saves of the cancel test share this object. The manual save makes the first call
        // and is held inside the gate; a later call would pass without waiting.
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            release.wait();
        }
        // Past the wait the result is that of the ordinary inactive capture, so the held save
        // completes like any other.
        return persistence::InactiveAraArchiveCapture().capture(std::move(copy), policy);
    }
};

struct Order {
    std::mutex mutex;
    std::vector<std::string> steps;
    void note(std::string step) {
        // The two saves note their steps from different threads.
        const std::lock_guard held(mutex);
        steps.push_back(std::move(step));
    }
};

class CollectGateTest : public ::testing::Test {
protected:
    daw::testing::TemporaryFolder root{"korvanel-collect-gate"};
    shell::AppFolders folders{root.path() / "data", root.path() / "cache", root.path() / "resources"};
    std::string target = (root.path() / "dest" / "song.korvanel").string();
    persistence::ProjectSaveGate gate;
    project_media::CollectCancelFlag cancelled;
    project::Project project = project_using({{ref("app", "a.wav"), ref("app", "b.wav")}});

    void SetUp() override {
        write_file(root.path() / "data" / "audio" / "a.wav", "take a");
        write_file(root.path() / "data" / "audio" / "b.wav", "take b");
    }
};

TEST_F(CollectGateTest, AnAutosaveIsSkippedAndAManualSaveWaitsWhileACollectHoldsTheGate) {
    persistence::InactiveAraArchiveCapture capture;
    HeldProgress progress;
    std::promise<void> release;
    progress.release = release.get_future().share();
    Order order;

    // launch::async forces a thread of its own. A deferred call would not start before get(), and
    // the wait for progress.entered below would never end.
    auto collecting = std::async(std::launch::async, [&] {
        auto answer = project_media_collect_all_and_save(target, std::nullopt, project, capture, gate, folders,
                                                         progress, cancelled);
        order.note("collected");
        return answer;
    });
    // From here on the collect is known to be inside a copy, and so to hold the gate, without
    // relying on a sleep.
    progress.entered.get_future().wait();

    std::atomic<bool> autosave_wrote{false};
    auto autosave = std::async(std::launch::async, [&] {
        // The callback would do the writing; a skipped autosave must return without calling it,
        // which the flag records.
        return gate.try_run(project, capture, nullptr, "p1", [&](const project::Project&) {
            autosave_wrote = true;
            return std::expected<fs::path, std::string>(root.path() / "autosave");
        });
    });
    // The autosave gets its own thread and a generous limit, so one that wrongly waits for the
    // gate shows up as a failed check and not as a hang.
    const bool skipped_at_once = autosave.wait_for(10s) == std::future_status::ready;

    const std::string manual_path = (root.path() / "manual.korvanel").string();
    auto manual = std::async(std::launch::async, [&] {
        auto saved = gate.run(manual_path, project, capture);
        order.note("manual saved");
        return saved;
    });
    const bool manual_waited = manual.wait_for(50ms) == std::future_status::timeout;
    // Looked up before the release, since afterwards the manual save may write its file at any
    // moment.
    const bool manual_file_early = fs::exists(manual_path);
    // Must come before the first ASSERT. A failing one leaves the function, and the futures'
    // destructors would then wait for a collect that is still held.
    release.set_value();

    ASSERT_TRUE(skipped_at_once) << "the autosave waited for the collect";
    EXPECT_FALSE(autosave.get().has_value());
    EXPECT_FALSE(autosave_wrote.load());
    EXPECT_TRUE(manual_waited);
    EXPECT_FALSE(manual_file_early);
    const auto collected = collecting.get();
    EXPECT_TRUE(collected.has_value()) << collected.error();
    EXPECT_TRUE(manual.get().has_value());
    EXPECT_EQ(order.steps, (std::vector<std::string>{"collected", "manual saved"}));
}

TEST_F(CollectGateTest, ACancelSentWhileTheCollectWaitsForAManualSaveEndsItOnceItHasTheGate) {
    HeldCapture capture;
    std::promise<void> release;
    capture.release = release.get_future().share();
    auto manual = std::async(std::launch::async,
                             [&] { return gate.run((root.path() / "manual.korvanel").string(), project, capture); });
    // The manual save now holds the gate and is stopped in its capture, so its file does not exist
    // yet when the tree is recorded.
    capture.entered.get_future().wait();
    const auto before = tree_of(root.path());

    // Set beforehand, so that the collect clearing it shows it was accepted.
    cancelled.cancel();
    struct NoProgress final : project_media::CollectProgressSink {
        // A collect cancelled before it gets the gate must not copy at all, so any progress event
        // is a failure.
        void collect_progress(const project_media::ProjectCollectProgress&) override { ADD_FAILURE() << "copied"; }
    } progress;
    auto collecting = std::async(std::launch::async, [&] {
        return project_media_collect_all_and_save(target, std::nullopt, project, capture, gate, folders, progress,
                                                  cancelled);
    });
    while (cancelled.cancelled()) std::this_thread::sleep_for(1ms);
    // Sent only once the collect has cleared the flag, as a cancel set earlier would be wiped out
    // by that clearing.
    project_media_cancel_collect(cancelled);
    // An EXPECT, so that a failure here still reaches the release below and the held save can end.
    EXPECT_EQ(collecting.wait_for(20ms), std::future_status::timeout) << "the collect did not wait for the gate";
    release.set_value();

    ASSERT_TRUE(manual.get().has_value());
    EXPECT_EQ(collecting.get(), std::unexpected(std::string("collect cancelled")));
    auto after = tree_of(root.path());
    // The manual save's file is the one expected difference, so it is taken out before the trees
    // are compared.
    after.erase("manual.korvanel");
    EXPECT_EQ(after, before) << "the target folder is unchanged";
}

} // namespace
} // namespace korvanel::audio_commands
