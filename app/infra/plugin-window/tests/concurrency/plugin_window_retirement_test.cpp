/*
 * Tests retirement of plug-in sources, which takes two steps. Preparing marks the chosen entries
 * so that no new view operation can begin, and closes their windows on the main thread. Committing
 * takes the entries out of the registry and posts a job that releases their factories there. A
 * batch that is dropped or fails to prepare clears the marks it set, but windows it closed stay
 * closed. The tests drive this through WindowRig, whose loop can be stalled or made to refuse
 * posts, and drain the loop before checking what a commit released.
 */
#include "korvanel/plugin_window/main_thread_release.hpp"
#include "korvanel/plugin_window/plugin_view_open.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"
#include "korvanel/plugin_window/testing/window_rig.hpp"

#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using namespace std::chrono_literals;

constexpr AudioSourceId kA{8001};
constexpr AudioSourceId kB{8002};
constexpr AudioSourceId kC{8003};

struct RetirementTest : ::testing::Test {
    WindowRig rig;

    // Asks by beginning an operation and dropping it at once. Keeping it would make a later
    // preparation wait. The id must be registered, as the entry is used without a check.
    [[nodiscard]] bool openable(AudioSourceId id) { return rig.registry.get(id)->begin_view_operation().has_value(); }
    // Keeps the batch's own order, so the expectations also check sorting and duplicates.
    [[nodiscard]] std::vector<AudioSourceId> ids_of(const PluginWindowRetirement& batch) const {
        std::vector<AudioSourceId> ids;
        for (const auto& [id, entry] : batch.entries()) ids.push_back(id);
        return ids;
    }
};

TEST_F(RetirementTest, AnEmptyBatchCommitsOneReleaseThatReleasesNothing) {
    (void)rig.add_entry(kA);
    const AudioSourceId unknown[] = {AudioSourceId{9001}, AudioSourceId{9002}};
    // An empty list and a list of unregistered ids must behave alike: both give a batch without
    // entries and not an error.
    const std::span<const AudioSourceId> id_lists[] = {{}, unknown};
    for (const std::span<const AudioSourceId> ids : id_lists) {
        auto batch = prepare_source_retirement(rig.registry, rig.app, ids);
        ASSERT_TRUE(batch) << batch.error().display();
        EXPECT_TRUE(batch->entries().empty());
        const auto posted = rig.loop.dispatcher()->posted();
        ASSERT_TRUE(PluginWindowRetirement::commit_on_main_thread(std::move(*batch), rig.app, rig.registry));
        // The release job is posted even when there is nothing to release.
        EXPECT_EQ(rig.loop.dispatcher()->posted(), posted + 1);
    }
    rig.loop.drain();
    EXPECT_TRUE(rig.log->calls().empty());
    EXPECT_NE(rig.registry.get(kA), nullptr);
}

TEST_F(RetirementTest, CommitClosesWindowsAndReleasesEachFactoryOnceOnTheMainThread) {
    const auto a = rig.add_entry(kA);
    (void)rig.add_entry(kB);
    (void)rig.add_entry(kC);
    const auto floating = rig.give_window(*a, WindowKind::Floating, "plugin-8001");
    const auto inline_window = rig.give_window(*a, WindowKind::Inline, "plugin-inline-8001");

    // Out of order and with duplicates on purpose: C, A, C, A becomes A, C, so each entry is
    // marked and released once. Marking an entry twice would look like a retirement already in
    // progress.
    const AudioSourceId ids[] = {kC, kA, kC, kA};
    auto batch = prepare_source_retirement(rig.registry, rig.app, ids);
    ASSERT_TRUE(batch) << batch.error().display();
    EXPECT_EQ(ids_of(*batch), (std::vector<AudioSourceId>{kA, kC}));
    EXPECT_EQ(rig.log->count("close"), 2u) << "prepare closes the views";
    EXPECT_FALSE(rig.host->window_exists("plugin-8001"));
    EXPECT_FALSE(rig.host->window_exists("plugin-inline-8001"));
    // Preparing can still be undone, so the factories have to survive until the commit.
    EXPECT_EQ(rig.log->count("factory destroyed"), 0u);

    std::weak_ptr<PluginWindowEntry> a_gone = a;
    ASSERT_TRUE(PluginWindowRetirement::commit_on_main_thread(std::move(*batch), rig.app, rig.registry));
    EXPECT_EQ(rig.registry.get(kA), nullptr);
    EXPECT_EQ(rig.registry.get(kC), nullptr);
    EXPECT_NE(rig.registry.get(kB), nullptr);
    // The registry is already changed when the commit returns, but the factories go in the posted
    // job, which the drain waits for.
    rig.loop.drain();
    EXPECT_EQ(rig.log->count("factory destroyed"), 2u);
    EXPECT_TRUE(rig.off_main_thread().empty()) << rig.off_main_thread().front();
    // The count of two above was reached while this share kept A's entry alive, so the job
    // releases the factory itself and does not rely on the entry being destroyed.
    EXPECT_FALSE(a_gone.expired()) << "the test still holds a share";
}

TEST_F(RetirementTest, ASecondPreparationMeetingAMarkFailsAndClearsOnlyItsOwnMarks) {
    (void)rig.add_entry(kA);
    (void)rig.add_entry(kB);
    const AudioSourceId first_ids[] = {kB};
    auto first = prepare_source_retirement(rig.registry, rig.app, first_ids);
    ASSERT_TRUE(first);

    // A is free and B is already marked by the first batch, so this call has a mark of its own to
    // take back when it fails.
    const AudioSourceId second_ids[] = {kA, kB};
    auto second = prepare_source_retirement(rig.registry, rig.app, second_ids);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "audio io error: plugin view retirement already in progress: AudioSourceId(8002)");
    EXPECT_TRUE(openable(kA)) << "the mark this call set is cleared";
    EXPECT_FALSE(openable(kB)) << "the first batch keeps its mark";
    // Beginning a view operation on a marked entry is refused with an error of its own, not made
    // to wait.
    auto refused = rig.registry.get(kB)->begin_view_operation();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "audio io error: plugin runtime is retiring");
}

TEST_F(RetirementTest, AnEntryRegisteredAgainStaysWhileTheOldFactoryIsReleasedOnTheMainThread) {
    (void)rig.add_entry(kA);
    const AudioSourceId ids[] = {kA};
    auto batch = prepare_source_retirement(rig.registry, rig.app, ids);
    ASSERT_TRUE(batch);
    // Puts a new entry under the same id while the batch still holds the old one.
    const auto again = rig.add_entry(kA);
    EXPECT_EQ(rig.log->count("factory destroyed"), 0u) << "the batch keeps the old entry";

    ASSERT_TRUE(PluginWindowRetirement::commit_on_main_thread(std::move(*batch), rig.app, rig.registry));
    rig.loop.drain();
    // The commit must compare entries and not just ids, or it would remove the newly registered
    // one.
    EXPECT_EQ(rig.registry.get(kA), again);
    EXPECT_TRUE(*again->view_factory->lock());
    EXPECT_TRUE(openable(kA));
    // This one is the old entry's factory; the new entry still holds its own, as checked above.
    EXPECT_EQ(rig.log->count("factory destroyed"), 1u);
    EXPECT_TRUE(rig.off_main_thread().empty());
}

TEST_F(RetirementTest, ADroppedBatchLeavesEveryEntryRegisteredAndOpenableWithItsWindowsClosed) {
    const auto a = rig.add_entry(kA);
    (void)rig.add_entry(kB);
    (void)rig.give_window(*a, WindowKind::Floating, "plugin-8001");
    {
        auto batch = prepare_all_retirement(rig.registry, rig.app);
        ASSERT_TRUE(batch);
        EXPECT_EQ(ids_of(*batch), (std::vector<AudioSourceId>{kA, kB}));
        EXPECT_FALSE(openable(kA));
        EXPECT_FALSE(openable(kB));
    }
    // Leaving the block destroyed the uncommitted batch, which cleared both marks.
    EXPECT_TRUE(openable(kA));
    EXPECT_TRUE(openable(kB));
    EXPECT_FALSE(a->opened.lock()->has_value());
    EXPECT_FALSE(rig.host->window_exists("plugin-8001"));

    // The window was closed by the preparation and does not come back with the marks, so a new one
    // is added before opening again.
    rig.host->add_window("plugin-8001", 0x99);
    auto operation = a->begin_view_operation();
    ASSERT_TRUE(operation);
    auto reopened = open_view_on_main_thread(rig.app, a->view_factory, "plugin-8001", 1.0F, true);
    EXPECT_TRUE(reopened) << reopened.error().display();
}

TEST_F(RetirementTest, AMainThreadThatDoesNotAnswerRollsEveryMarkBack) {
    const auto a = rig.add_entry(kA);
    (void)rig.add_entry(kB);
    (void)rig.give_window(*a, WindowKind::Inline, "plugin-inline-8001");
    {
        // Keeps the main thread from answering, so the preparation fails after the marks were set.
        auto stall = rig.loop.stall();
        auto batch = prepare_all_retirement(rig.registry, rig.impatient_app);
        ASSERT_FALSE(batch);
        EXPECT_EQ(batch.error().display(),
                  "audio io error: main thread close reply channel closed: timed out waiting on channel");
        // Checked while the loop is still held: the marks are cleared by the failing call and do
        // not wait for the late job.
        EXPECT_TRUE(openable(kA));
        EXPECT_TRUE(openable(kB));
    }
    rig.loop.drain();
    EXPECT_EQ(rig.log->count("close"), 1u) << "the late job still closes the view";
    EXPECT_TRUE(rig.off_main_thread().empty());
}

TEST_F(RetirementTest, AReleaseThatCannotBePostedKeepsTheFactoriesForGood) {
    (void)rig.add_entry(kA);
    auto batch = prepare_all_retirement(rig.registry, rig.app);
    ASSERT_TRUE(batch);
    // Refused only after the preparation, which needs the main thread to succeed.
    rig.loop.dispatcher()->refuse_posts();
    // The count belongs to the whole process, so other tests may have raised it already and only
    // the difference is checked.
    const auto kept = retained_until_process_exit();
    auto committed = PluginWindowRetirement::commit_on_main_thread(std::move(*batch), rig.app, rig.registry);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().display(),
              "audio io error: run_on_main_thread (release plugin factory): event loop is shutting down");
    EXPECT_EQ(rig.registry.get(kA), nullptr) << "the batch counts as committed";
    EXPECT_EQ(retained_until_process_exit(), kept + 1);
    // With no way to reach the main thread, the factory is kept for the life of the process and
    // not destroyed on the calling thread.
    EXPECT_EQ(rig.log->count("factory destroyed"), 0u);
}

TEST_F(RetirementTest, AMarkWaitsForAnOpenInProgress) {
    const auto a = rig.add_entry(kA);
    auto operation = a->begin_view_operation();
    ASSERT_TRUE(operation);
    // Runs on a thread of its own because it blocks until the operation held here ends.
    auto prepared = std::async(std::launch::async, [&] { return prepare_all_retirement(rig.registry, rig.app); });
    // Still waiting after 50 ms shows that the preparation neither fails nor passes over an
    // operation in progress. Dropping the operation on the next line lets it finish.
    EXPECT_EQ(prepared.wait_for(50ms), std::future_status::timeout);
    { auto released = std::move(*operation); }
    auto batch = prepared.get();
    ASSERT_TRUE(batch);
    EXPECT_FALSE(openable(kA));
}

// The preparer may hold its own locks (the engine lifecycle lock, the
// instance map's operation lock) across the wait: the main thread never needs
// them, so a thread blocked on such a lock does not hold the preparation up.
TEST_F(RetirementTest, APreparationCompletesWhileAnotherThreadWaitsForALockThePreparerHolds) {
    const auto a = rig.add_entry(kA);
    (void)rig.give_window(*a, WindowKind::Floating, "plugin-8001");
    std::mutex operation_lock;
    // Held across both the preparation and the commit, in the way a real caller may hold its own
    // lock.
    std::unique_lock held(operation_lock);
    std::atomic<bool> blocked_thread_started{false};
    std::jthread blocked([&] {
        // Set just before the lock is tried, so the wait below proves that the thread is running
        // and about to block, not that it is already blocked.
        blocked_thread_started = true;
        std::lock_guard waits(operation_lock);
    });
    ASSERT_TRUE(daw::testing::eventually([&] { return blocked_thread_started.load(); }));

    auto batch = prepare_all_retirement(rig.registry, rig.app);
    ASSERT_TRUE(batch) << batch.error().display();
    ASSERT_TRUE(PluginWindowRetirement::commit_on_main_thread(std::move(*batch), rig.app, rig.registry));
    // The other thread can end only once it gets the lock, so unlocking has to come before the
    // join.
    held.unlock();
    blocked.join();
    rig.loop.drain();
    EXPECT_EQ(rig.log->count("close"), 1u);
    EXPECT_EQ(rig.log->count("factory destroyed"), 1u);
    EXPECT_TRUE(rig.off_main_thread().empty());
}

} // namespace
