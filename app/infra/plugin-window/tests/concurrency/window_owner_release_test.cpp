/*
 * Checks when and on which thread the window factories of retired sources are destroyed. The
 * fixture registers two sources, retires them and wraps the owners it gets back in a job for a
 * RetirementQueue, which runs the job once it has drained. The tests make that job due from a pool
 * thread and from another thread's cancel_arrival(), then call the release directly, on the main
 * thread and with a dispatcher that refuses posts. The evidence is the rig's log: the count of
 * "factory destroyed" entries and the list of calls made off the main thread.
 */
#include "korvanel/plugin_window/plugin_window_retirement.hpp"
#include "korvanel/plugin_window/testing/window_rig.hpp"

#include "korvanel/shell/task_pool.hpp"

#include "daw/audio_api/main_thread_retirement_queue.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using daw::audio_api::ArrivalKind;

constexpr AudioSourceId kFirstSource{6001};
constexpr AudioSourceId kSecondSource{6002};

// A retired engine object that needs one reclaim step.
struct RetiredObject {
    bool reclaim_step() { return false; }
};
using RetirementQueue = daw::audio_api::MainThreadRetirementQueue<RetiredObject>;

// The deferred release of a project-load reset or a track teardown: windows
// closed and entries out of the registry now, factories released once the
// queue has drained, by whichever thread finds it drained.
struct DeferredReleaseTest : ::testing::Test {
    WindowRig rig;
    std::shared_ptr<RetirementQueue> queue = RetirementQueue::create(rig.loop.dispatcher());

    // After take_owners() the registry no longer has the entries and the returned owners keep the
    // factories alive, so the log shows no destruction until a test releases them.
    RetiredPluginWindowOwners retire_all() {
        (void)rig.add_entry(kFirstSource);
        (void)rig.add_entry(kSecondSource);
        auto batch = prepare_all_retirement(rig.registry, rig.app);
        EXPECT_TRUE(batch);
        return batch->take_owners(rig.registry);
    }
    daw::audio_api::DeferredRelease release_job(RetiredPluginWindowOwners owners) {
        // The lambda is mutable because it moves the captured owners on when it runs, so the job
        // is good for one run.
        return [app = rig.app, owners = std::move(owners)]() mutable {
            EXPECT_TRUE(release_retired_window_owners_on_main_thread(app, std::move(owners)));
        };
    }
};

TEST_F(DeferredReleaseTest, AnIdleQueueRunsTheReleaseOnAPoolThreadAndTheFactoriesGoOnTheMainThread) {
    auto owners = retire_all();
    EXPECT_EQ(rig.registry.get(kFirstSource), nullptr);
    korvanel::shell::TaskPool pool;
    std::promise<std::thread::id> ran_on;
    auto ran_on_thread = ran_on.get_future();
    ASSERT_TRUE(pool.spawn([&, job = release_job(std::move(owners))](const korvanel::shell::TaskToken&) mutable {
        ASSERT_TRUE(queue->idle());
        queue->release_after_drain(std::move(job));
        ran_on.set_value(std::this_thread::get_id());
    }));
    EXPECT_NE(ran_on_thread.get(), rig.loop.thread_id());
    // The future proves that the pool thread got past release_after_drain(). The count is polled
    // because the factories go on another thread.
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.log->count("factory destroyed") == 2; }));
    EXPECT_TRUE(rig.off_main_thread().empty()) << rig.off_main_thread().front();
}

TEST_F(DeferredReleaseTest, AReleaseMadeDueByCancelArrivalOnAnotherThreadGoesToTheMainThread) {
    // One expected arrival keeps the queue from counting as drained, so the job below is held
    // back.
    queue->expect_arrival(ArrivalKind::TrackSignalPath);
    queue->release_after_drain(release_job(retire_all()));
    // Anything already posted to the main loop runs here, so a release made too early would show
    // in the count.
    rig.loop.drain();
    EXPECT_EQ(rig.log->count("factory destroyed"), 0u) << "kept while an arrival is expected";

    std::jthread engine_worker([&] { queue->cancel_arrival(ArrivalKind::TrackSignalPath); });
    engine_worker.join();
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.log->count("factory destroyed") == 2; }));
    EXPECT_TRUE(rig.off_main_thread().empty()) << rig.off_main_thread().front();
}

TEST_F(DeferredReleaseTest, OnTheMainThreadTheReleaseRunsAtOnceAndAFailedPostKeepsTheOwners) {
    auto owners = retire_all();
    // The body runs on the main thread itself. An unchanged posted() count shows that the release
    // ran in place and did not go through the dispatcher.
    ASSERT_TRUE(rig.app.run_and_wait([&] {
        const auto posted = rig.loop.dispatcher()->posted();
        EXPECT_TRUE(release_retired_window_owners_on_main_thread(rig.app, std::move(owners)));
        EXPECT_EQ(rig.log->count("factory destroyed"), 2u);
        EXPECT_EQ(rig.loop.dispatcher()->posted(), posted);
    }));

    (void)rig.add_entry(AudioSourceId{6003});
    auto batch = prepare_all_retirement(rig.registry, rig.app);
    ASSERT_TRUE(batch);
    // Posts are refused only after the batch is prepared, so the error comes from the release and
    // not from the retirement.
    rig.loop.dispatcher()->refuse_posts("main loop gone");
    auto refused = release_retired_window_owners_on_main_thread(rig.app, batch->take_owners(rig.registry));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "audio io error: run_on_main_thread (release plugin factory): main loop gone");
    // Still the two from the first half: the third factory is not counted although its release
    // failed.
    EXPECT_EQ(rig.log->count("factory destroyed"), 2u) << "never released on the calling thread";
    EXPECT_TRUE(rig.off_main_thread().empty());
}

} // namespace
