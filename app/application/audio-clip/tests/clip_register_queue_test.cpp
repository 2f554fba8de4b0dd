// The clip register queue driven by an executor the test runs by hand, newest
// job first: order per clip, the entry's life, skipped numbers and failing
// operations.

#include "korvanel/audio_clip/clip_register_queue.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "korvanel/audio_clip/testing/held_job_executor.hpp"

namespace korvanel::audio_clip {
namespace {

using testing::HeldJobExecutor;

// Tests draw numbered tickets from the queues, serve them with jobs, and let the held executor run
// those jobs when the test says so. Recorded jobs append their names to a shared list, whose order
// shows which turn ran when. Serving consumes the ticket, and a job whose turn has not come stays
// out of the executor until its predecessors are done. Whether a clip still has an entry is
// checked separately, since that decides if its numbers go on or restart.
class ClipRegisterQueueTest : public ::testing::Test {
protected:
    ClipJob record(std::string what) {
        return [this, what = std::move(what)] { ran.push_back(what); };
    }

    ClipRegisterQueues queues;
    std::shared_ptr<HeldJobExecutor> executor = std::make_shared<HeldJobExecutor>();
    std::vector<std::string> ran;
};

TEST_F(ClipRegisterQueueTest, JobsServedOutOfOrderRunInTicketOrderAndOtherClipsDoNotWait) {
    std::vector<Ticket> tickets;
    for (int i = 0; i < 3; ++i) tickets.push_back(queues.take_ticket("a"));
    Ticket other = queues.take_ticket("b");
    EXPECT_EQ(tickets[2].number(), 2u);
    EXPECT_EQ(other.number(), 0u) << "each clip counts on its own";
    std::move(tickets[2]).serve(executor, record("a2"));
    std::move(tickets[1]).serve(executor, record("a1"));
    EXPECT_EQ(executor->held(), 0u) << "nothing goes to the executor before its turn";
    std::move(other).serve(executor, record("b0"));
    std::move(tickets[0]).serve(executor, record("a0"));
    EXPECT_EQ(executor->held(), 2u) << "one job per clip at a time";
    executor->run_all();
    // The executor holds b0 and then a0, and takes the newest first. The end of a0 hands over a1,
    // now newer than b0, and a1 does the same for a2, so b0 comes last.
    EXPECT_EQ(ran, (std::vector<std::string>{"a0", "a1", "a2", "b0"}));
}

TEST_F(ClipRegisterQueueTest, AnIdleClipLosesItsEntryAndCountsFromZeroAgain) {
    Ticket first = queues.take_ticket("clip");
    EXPECT_TRUE(queues.holds_queue("clip"));
    std::move(first).serve(executor, [&] {
        // Drawn while the turn runs: the entry must survive the turn's end.
        Ticket next = queues.take_ticket("clip");
        // The running first turn still keeps the entry alive, so the count goes on at 1 instead of
        // restarting at 0.
        EXPECT_EQ(next.number(), 1u);
        std::move(next).serve(executor, record("second"));
        ran.push_back("first");
    });
    EXPECT_TRUE(queues.holds_queue("clip"));
    executor->run_all();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(queues.holds_queue("clip"));
    EXPECT_EQ(queues.take_ticket("clip").number(), 0u);
}

TEST_F(ClipRegisterQueueTest, ClipIdsAreComparedByteForByte) {
    // Held to the end of the test so that the entry survives; the last draw then gets 1, while an
    // id wrongly taken for the same clip would not get 0.
    const Ticket plain = queues.take_ticket("clip");
    EXPECT_EQ(queues.take_ticket("Clip").number(), 0u);
    // The explicit length keeps the trailing NUL, which a C string comparison would ignore.
    EXPECT_EQ(queues.take_ticket(std::string("clip\0", 5)).number(), 0u);
    EXPECT_EQ(queues.take_ticket("clip").number(), 1u);
}

TEST_F(ClipRegisterQueueTest, SkippedTurnsDoNotBlockTheirSuccessors) {
    struct Case {
        const char* name;
        // The ticket is passed by value, so a case that ignores it destroys it unserved when the
        // call ends.
        void (*skip)(Ticket ticket, HeldJobExecutor& executor, const std::shared_ptr<HeldJobExecutor>& shared);
    };
    const Case cases[] = {
        {"a ticket dropped unserved", [](Ticket, HeldJobExecutor&, const std::shared_ptr<HeldJobExecutor>&) {}},
        {"a job the executor drops unrun",
         [](Ticket ticket, HeldJobExecutor& executor, const std::shared_ptr<HeldJobExecutor>& shared) {
             std::move(ticket).serve(shared, [] { ADD_FAILURE() << "a dropped job ran"; });
             executor.drop_all();
         }},
        {"an operation that throws",
         [](Ticket ticket, HeldJobExecutor& executor, const std::shared_ptr<HeldJobExecutor>& shared) {
             std::move(ticket).serve(shared, [] { throw std::runtime_error("failed"); });
             executor.run_all();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        Ticket skipped = queues.take_ticket("clip");
        Ticket next = queues.take_ticket("clip");
        // Served before the skip, so the successor is already waiting when the skipped turn ends
        // and has to be released by it.
        std::move(next).serve(executor, record("next"));
        c.skip(std::move(skipped), *executor, executor);
        // After the throwing case the successor may have run already, because run_all also takes
        // jobs handed over while it runs.
        executor->run_all();
        EXPECT_EQ(ran, (std::vector<std::string>{"next"}));
        EXPECT_FALSE(queues.holds_queue("clip"));
    }
}

} // namespace
} // namespace korvanel::audio_clip
