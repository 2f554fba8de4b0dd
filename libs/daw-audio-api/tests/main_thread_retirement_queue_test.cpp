/*
 * Tests the queue that carries retired objects to the main thread and tears them down there in
 * small steps, and the closures that wait for it to drain. Retiring posts a pump to the
 * dispatcher; each pump takes one reclaim step and posts the next, until one finds the queue empty
 * and runs the waiting closures. Announced arrivals also hold closures back until they are noted
 * or cancelled. The test thread is the main thread and turns the loop by hand, so each state
 * between two pumps can be checked.
 */
#include "daw/audio_api/main_thread_retirement_queue.hpp"
#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using daw::audio_api::MainThreadRetirementQueue;
using daw::audio_api::testing::ManualMainThreadDispatcher;

// Shared by the items of a test and written without a lock, so a retiring thread must be joined
// before the test pumps or reads it.
struct Log {
    const ManualMainThreadDispatcher* dispatcher = nullptr;
    std::vector<std::string> events; // "step a", "free a"
    bool off_main_thread = false;
};

// A retired object whose teardown takes `steps` reclaim steps.
class SteppedItem {
public:
    SteppedItem(std::string name, int steps, Log* log) : name_(std::move(name)), steps_left_(steps), log_(log) {}
    // Clears the source's log pointer. Without that, each moved-from shell would add its own
    // "free" line when it is destroyed.
    SteppedItem(SteppedItem&& other) noexcept
        : name_(std::move(other.name_)), steps_left_(other.steps_left_), log_(std::exchange(other.log_, nullptr)) {}
    SteppedItem& operator=(SteppedItem&&) = default;
    ~SteppedItem() { note("free"); }

    // Returns true while steps remain. With steps = 3 the calls give true, true, false, and the
    // item is freed in the same pump as that last step.
    bool reclaim_step() {
        note("step");
        return --steps_left_ > 0;
    }

private:
    void note(const char* what) {
        if (log_ == nullptr) return;
        log_->events.push_back(std::string(what) + " " + name_);
        if (!log_->dispatcher->is_main_thread()) log_->off_main_thread = true;
    }

    std::string name_;
    int steps_left_;
    Log* log_;
};

// The dispatcher is declared first because the initialisers of the queue and the log read it.
struct RetirementFixture : ::testing::Test {
    std::shared_ptr<ManualMainThreadDispatcher> dispatcher = std::make_shared<ManualMainThreadDispatcher>();
    std::shared_ptr<MainThreadRetirementQueue<SteppedItem>> queue =
        MainThreadRetirementQueue<SteppedItem>::create(dispatcher);
    Log log{dispatcher.get(), {}, false};
};

TEST_F(RetirementFixture, ReleasesInRetireOrderOneStepPerPumpOnTheMainThread) {
    std::thread engine([&] {
        queue->retire(SteppedItem("a", 3, &log));
        queue->retire(SteppedItem("b", 1, &log));
    });
    engine.join();
    EXPECT_TRUE(log.events.empty()) << "nothing is released on the retiring thread";
    // The second retire finds a pump already posted and adds none.
    EXPECT_EQ(dispatcher->dispatched(), 1u) << "one pump for both items";

    const std::vector<std::vector<std::string>> after_each_pump = {
        {"step a"},
        {"step a", "step a"},
        {"step a", "step a", "step a", "free a"},
        {"step a", "step a", "step a", "free a", "step b", "free b"},
    };
    // Item "a" needs three pumps and "b" one. "b" is not touched until "a" is freed, so a slow
    // teardown holds back the items behind it.
    for (const auto& expected : after_each_pump) {
        ASSERT_TRUE(dispatcher->run_next());
        EXPECT_EQ(log.events, expected);
    }
    EXPECT_EQ(queue->pending(), 0u);
    // One more pump finds the queue empty and posts nothing further.
    EXPECT_TRUE(dispatcher->run_next());
    EXPECT_FALSE(dispatcher->run_next());
    EXPECT_FALSE(log.off_main_thread);

    queue->retire(SteppedItem("c", 1, &log));
    // The first retire posted one pump and each of the four steps posted another, which makes
    // five; the retire of "c" adds the sixth.
    EXPECT_EQ(dispatcher->dispatched(), 6u) << "an idle queue posts a new pump";
    dispatcher->run_all();
    EXPECT_EQ(log.events.back(), "free c");
}

TEST_F(RetirementFixture, AFailedPostQuarantinesEveryQueuedItemWithOneLine) {
    using Queue = MainThreadRetirementQueue<SteppedItem>;
    // The count is kept for the whole process, so other tests may have raised it; only the
    // difference is checked.
    const std::size_t quarantined_before = Queue::quarantined_in_process();
    dispatcher->fail_dispatch("event loop is shutting down");

    ::testing::internal::CaptureStderr();
    queue->release_after_drain([] {}); // idle: runs at once, posts nothing
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing queued, nothing written";

    // Two items queued while the loop answers; it stops answering before the
    // first pump re-posts itself.
    dispatcher->fail_dispatch(std::nullopt);
    queue->retire(SteppedItem("a", 2, &log));
    queue->retire(SteppedItem("b", 1, &log));
    dispatcher->fail_dispatch("event loop is shutting down");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(dispatcher->run_next()); // one step of "a", then the re-post fails
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plugin-retire] main-thread dispatch failed (event loop is shutting down); quarantining 2 item(s)\n");
    // There is no "free a": a quarantined item is not destroyed, even when its teardown has
    // already begun. "b" is quarantined without having taken a step.
    EXPECT_EQ(log.events, (std::vector<std::string>{"step a"}));
    EXPECT_EQ(queue->pending(), 0u);
    EXPECT_EQ(Queue::quarantined_in_process(), quarantined_before + 2);

    // The queue stays usable: once the loop answers again, new items are
    // released and the quarantined ones never are.
    dispatcher->fail_dispatch(std::nullopt);
    queue->retire(SteppedItem("c", 1, &log));
    dispatcher->run_all();
    EXPECT_EQ(log.events, (std::vector<std::string>{"step a", "step c", "free c"}));
    EXPECT_FALSE(log.off_main_thread);
}

TEST_F(RetirementFixture, AFailedFirstPostQuarantinesTheOneItem) {
    dispatcher->fail_dispatch("gone");
    ::testing::internal::CaptureStderr();
    // The post fails inside retire, on the caller's thread. The item goes into quarantine from
    // there, with neither a step nor a destructor run.
    queue->retire(SteppedItem("a", 1, &log));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plugin-retire] main-thread dispatch failed (gone); quarantining 1 item(s)\n");
    EXPECT_EQ(dispatcher->waiting(), 0u);
    EXPECT_EQ(queue->pending(), 0u);
    EXPECT_TRUE(log.events.empty());
}

using daw::audio_api::ArrivalKind;

// Where and when after-drain closures run.
struct DrainFixture : RetirementFixture {
    std::vector<std::string> ran;
    std::vector<std::thread::id> ran_on;
    // The closure writes both vectors without a lock, so a test must join the thread that may run
    // it before reading them.
    daw::audio_api::DeferredRelease record(std::string name) {
        return [this, name = std::move(name)] {
            ran.push_back(name);
            ran_on.push_back(std::this_thread::get_id());
        };
    }
};

TEST_F(DrainFixture, OnAnIdleQueueTheClosureRunsAtOnceOnTheCaller) {
    std::thread command([&] { queue->release_after_drain(record("now")); });
    // Read before the join, since a joined thread no longer has its id.
    const auto command_id = command.get_id();
    command.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
    EXPECT_EQ(ran_on.front(), command_id);
    EXPECT_EQ(dispatcher->dispatched(), 0u);
}

TEST_F(DrainFixture, ACancelledArrivalRunsTheClosureInsideCancel) {
    queue->expect_arrival(ArrivalKind::TrackSignalPath);
    queue->release_after_drain(record("after"));
    EXPECT_TRUE(ran.empty()) << "an announced arrival keeps the queue busy";
    // Nothing is queued, so the cancel removes the last thing the closure waits for and runs it on
    // the cancelling thread.
    std::thread canceller([&] { queue->cancel_arrival(ArrivalKind::TrackSignalPath); });
    const auto canceller_id = canceller.get_id();
    canceller.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
    EXPECT_EQ(ran_on.front(), canceller_id);
}

TEST_F(DrainFixture, ArrivalsOfOneKindDoNotReleaseTheOther) {
    queue->expect_arrival(ArrivalKind::ProjectRuntime);
    queue->expect_arrival(ArrivalKind::TrackSignalPath);
    queue->release_after_drain(record("after"));
    queue->note_arrival(ArrivalKind::TrackSignalPath);
    // Two announced and two noted would balance in one shared counter and run the closure here.
    // Counted by kind, ProjectRuntime still stands at one.
    queue->note_arrival(ArrivalKind::TrackSignalPath); // stays at zero
    EXPECT_TRUE(ran.empty());
    queue->note_arrival(ArrivalKind::ProjectRuntime);
    EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
}

TEST_F(DrainFixture, AnArrivalWithoutAnnouncementLeavesTheCounterAtZero) {
    queue->note_arrival(ArrivalKind::ProjectRuntime);
    queue->cancel_arrival(ArrivalKind::ProjectRuntime);
    // If the two calls above had been counted as credit, this announcement would be cancelled out
    // and the closure would run at once.
    queue->expect_arrival(ArrivalKind::ProjectRuntime);
    queue->release_after_drain(record("after"));
    EXPECT_TRUE(ran.empty()) << "one announcement must still be outstanding";
    queue->note_arrival(ArrivalKind::ProjectRuntime);
    EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
}

TEST_F(DrainFixture, NoteArrivalBeforeTheReleaseLetsThePumpRunTheClosureOnTheMainThread) {
    queue->expect_arrival(ArrivalKind::ProjectRuntime);
    queue->release_after_drain(record("after"));
    std::thread engine([&] {
        // The item must be retired before its arrival is noted. In the other order the queue would
        // be empty with no arrival outstanding, and the closure would run before the item was
        // released.
        queue->retire(SteppedItem("runtime", 2, &log));
        queue->note_arrival(ArrivalKind::ProjectRuntime);
    });
    engine.join();
    EXPECT_TRUE(ran.empty()) << "the item is still queued";
    ASSERT_TRUE(dispatcher->run_next());
    EXPECT_TRUE(ran.empty()) << "one step is not the last";
    ASSERT_TRUE(dispatcher->run_next());
    EXPECT_EQ(log.events.back(), "free runtime");
    EXPECT_TRUE(ran.empty()) << "the pump that finds the queue empty runs it";
    // The third pump: the first two took the item's two steps, and the second of them freed it.
    ASSERT_TRUE(dispatcher->run_next());
    EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
    EXPECT_EQ(ran_on.front(), std::this_thread::get_id());
    EXPECT_FALSE(dispatcher->run_next());
}

TEST_F(DrainFixture, NoteArrivalAfterTheReleaseRunsTheClosureOnTheEngineThread) {
    queue->expect_arrival(ArrivalKind::ProjectRuntime);
    queue->release_after_drain(record("after"));
    queue->retire(SteppedItem("runtime", 1, &log));
    // The item is released and the pumps run out, but the announcement still counts. That leaves
    // note_arrival as the call that completes the drain, so the closure runs on its caller.
    dispatcher->run_all();
    EXPECT_EQ(log.events, (std::vector<std::string>{"step runtime", "free runtime"}));
    EXPECT_TRUE(ran.empty()) << "the announced arrival is still outstanding";
    std::thread engine([&] { queue->note_arrival(ArrivalKind::ProjectRuntime); });
    const auto engine_id = engine.get_id();
    engine.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
    EXPECT_EQ(ran_on.front(), engine_id);
}

// The last item is gone but the pump that runs the closure waiting for it has
// not run yet: a closure handed over now runs after that one, not before it.
TEST_F(DrainFixture, AClosureHandedOverBeforeThePumpRunsTheWaitingOneRunsAfterIt) {
    queue->expect_arrival(ArrivalKind::TrackSignalPath);
    queue->release_after_drain(record("earlier"));
    queue->retire(SteppedItem("path", 1, &log));
    queue->note_arrival(ArrivalKind::TrackSignalPath);
    // This pump frees the item and posts the next one, which has yet to run. Until then "earlier"
    // is waiting although no item or arrival is left.
    ASSERT_TRUE(dispatcher->run_next());
    ASSERT_EQ(log.events.back(), "free path");
    ASSERT_TRUE(ran.empty());
    EXPECT_FALSE(queue->idle()) << "a closure still waits";

    // Running "later" at once on this thread would overtake "earlier", so it has to queue up
    // behind it.
    std::thread command([&] { queue->release_after_drain(record("later")); });
    command.join();
    dispatcher->run_all();
    EXPECT_EQ(ran, (std::vector<std::string>{"earlier", "later"}));
    EXPECT_TRUE(queue->idle());
}

// A closure handed over while an earlier one runs on another thread waits for
// it to end, and runs on that thread.
TEST_F(DrainFixture, AClosureHandedOverWhileAnEarlierOneRunsWaitsForIt) {
    // Keeps the queue busy, so that the closure below waits for a pump instead of running inside
    // release_after_drain.
    queue->retire(SteppedItem("runtime", 1, &log));
    std::promise<void> handed_over;
    std::thread command;
    queue->release_after_drain([&] {
        ran.push_back("earlier begins");
        command = std::thread([&] {
            queue->release_after_drain(record("later"));
            handed_over.set_value();
        });
        // Holds the earlier closure open until the later one has been handed over. This works only
        // because release_after_drain returns without waiting for the running closure; if it
        // blocked, the two threads would wait for each other.
        handed_over.get_future().wait();
        ran.push_back("earlier ends");
    });
    dispatcher->run_all();
    // The thread object was assigned inside the closure, so it can be joined only after run_all
    // has run that closure.
    command.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"earlier begins", "earlier ends", "later"}));
    EXPECT_EQ(ran_on.back(), std::this_thread::get_id()) << "the main thread ran the later one too";
    EXPECT_TRUE(queue->idle());
}

// The exit: the loop no longer turns, but the main thread releases, once the
// retiring threads have stopped, what they retired meanwhile. Nothing is
// posted and nothing quarantined while the queue is held.
TEST_F(DrainFixture, AHeldQueuePostsNothingAndDrainsOnTheMainThreadAtTheEnd) {
    queue->retire(SteppedItem("posted", 1, &log)); // its pump is never run: the loop ended
    // From here until drain_here, retiring only queues: the refusing dispatcher set below is not
    // asked.
    queue->hold();
    queue->expect_arrival(ArrivalKind::ProjectRuntime); // announced, never sent
    queue->release_after_drain(record("after"));
    dispatcher->fail_dispatch("event loop is shutting down");
    ::testing::internal::CaptureStderr();
    std::thread engine([&] {
        queue->retire(SteppedItem("a", 2, &log));
        queue->retire(SteppedItem("b", 1, &log));
    });
    engine.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing quarantined";
    // The one post is that of "posted", made before the hold.
    EXPECT_EQ(dispatcher->dispatched(), 1u);
    EXPECT_TRUE(log.events.empty());

    // Takes each item through all its steps in one call, without pumps, and then runs the closure.
    // The arrival that was announced but never sent does not hold it back, and the queue is idle
    // afterwards. The engine thread has been joined by now, so nothing is retired during the
    // drain.
    queue->drain_here();
    EXPECT_EQ(log.events, (std::vector<std::string>{"step posted", "free posted", "step a", "step a", "free a",
                                                    "step b", "free b"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
    EXPECT_FALSE(log.off_main_thread);
    EXPECT_TRUE(queue->idle());

    // The hold has ended: a later item is posted again (and here refused).
    ::testing::internal::CaptureStderr();
    queue->retire(SteppedItem("late", 1, &log));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plugin-retire] main-thread dispatch failed (event loop is shutting down); quarantining 1 item(s)\n");
    // The pump the ended loop never ran (it holds the queue) finds nothing left.
    EXPECT_TRUE(dispatcher->run_next());
    // The drain logged 2 + 3 + 2 = 7 events for "posted", "a" and "b". The quarantined "late" adds
    // none, and neither does the old pump.
    EXPECT_EQ(log.events.size(), 7u);
}

// An item whose reclaim step is written by the test.
struct CallbackItem {
    std::function<bool()> step;
    bool reclaim_step() { return step(); }
};

TEST(RetirementDrain, AClosureHandedOverDuringAStepWaitsForTheNextEmptyPumpAndMayCallTheQueue) {
    auto dispatcher = std::make_shared<ManualMainThreadDispatcher>();
    auto queue = MainThreadRetirementQueue<CallbackItem>::create(dispatcher);
    std::vector<std::string> ran;
    // The queue's lock is held neither around the step nor around a closure,
    // so both may call the queue.
    queue->retire(CallbackItem{[&] {
        queue->release_after_drain([&] {
            ran.push_back("first");
            queue->release_after_drain([&] { ran.push_back("nested"); });
        });
        ran.push_back(queue->idle() ? "idle during step" : "busy during step");
        return false;
    }});
    ASSERT_TRUE(dispatcher->run_next());
    EXPECT_EQ(ran, (std::vector<std::string>{"busy during step"}));
    ASSERT_TRUE(dispatcher->run_next());
    // "nested" is handed over while "first" runs, so it joins the line behind it and is run by the
    // same pump, with no further post.
    EXPECT_EQ(ran, (std::vector<std::string>{"busy during step", "first", "nested"}));
    EXPECT_FALSE(dispatcher->run_next());
}

} // namespace
