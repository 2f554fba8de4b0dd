// The clip register queue on real task pools: order per clip whatever the
// pool's size, clips that never wait for each other, no deadlock when every
// later ticket is served first, and the turns of jobs the pool refuses or
// drops at exit.

#include "korvanel/audio_clip/clip_register_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::audio_clip {
namespace {

using namespace std::chrono_literals;

// This only bounds how long a broken run hangs. In a passing run each wait ends as soon as its
// condition holds, so the value can be generous for slow machines without making the tests slower.
constexpr auto kPatience = 60s;

// What the operations did, by clip, and a wait for a number of them.
class Journal {
public:
    // Called from pool threads. The list and the total change under one lock, so a waiter that
    // sees the total reached also finds every counted entry in its list.
    void add(const std::string& clip, std::uint64_t number) {
        const std::scoped_lock lock(mutex_);
        by_clip_[clip].push_back(number);
        ++count_;
        changed_.notify_all();
    }
    // The count is the total over all clips since the journal was made, not the entries of one
    // clip. Returns false once kPatience has passed, which turns a deadlock into a test failure.
    [[nodiscard]] bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
    }
    // Returns a copy made under the lock, and an empty list for a clip that has no entry yet.
    [[nodiscard]] std::vector<std::uint64_t> of(const std::string& clip) const {
        const std::scoped_lock lock(mutex_);
        const auto found = by_clip_.find(clip);
        return found == by_clip_.end() ? std::vector<std::uint64_t>{} : found->second;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<std::uint64_t>> by_clip_;
    std::size_t count_ = 0;
};

std::vector<std::uint64_t> zero_to(std::uint64_t count) {
    std::vector<std::uint64_t> numbers(count);
    for (std::uint64_t i = 0; i < count; ++i) numbers[i] = i;
    return numbers;
}

// Serves every ticket of `clips` × `per_clip`, the last ticket first.
void serve_in_reverse(ClipRegisterQueues& queues, const std::shared_ptr<ClipJobExecutor>& executor,
                      Journal& journal, const std::vector<std::string>& clips, std::uint64_t per_clip) {
    // Tickets are taken round by round (a, b, c, d, a, b and so on), so each clip's numbers follow
    // the order of taking. With four clips and 16 rounds, the first one served below is number 15
    // of "d".
    std::vector<std::pair<std::string, Ticket>> tickets;
    for (std::uint64_t i = 0; i < per_clip; ++i) {
        for (const std::string& clip : clips) tickets.emplace_back(clip, queues.take_ticket(clip));
    }
    for (auto it = tickets.rbegin(); it != tickets.rend(); ++it) {
        // Read before the ticket is moved into serve, because the job needs the number later as
        // its proof of order.
        const std::uint64_t number = it->second.number();
        std::move(it->second).serve(executor, [&journal, clip = it->first, number] {
            // Gives other threads a chance to run between the start of the operation and its
            // entry, so that overlapping operations of one clip would be more likely to show up as
            // a wrong order.
            std::this_thread::yield();
            journal.add(clip, number);
        });
    }
}

TEST(ClipRegisterQueuePool, EachClipRunsInTicketOrderOnPoolsOfOneTwoAndEightThreads) {
    for (std::size_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        ClipRegisterQueues queues;
        Journal journal;
        shell::TaskPool pool({.max_threads = threads}); // joined first
        const std::vector<std::string> clips{"a", "b", "c", "d"};
        serve_in_reverse(queues, std::make_shared<TaskPoolClipJobExecutor>(pool), journal, clips, 16);
        // 4 clips with 16 tickets each make 64 entries. The lists are compared only after all of
        // them have arrived.
        ASSERT_TRUE(journal.wait_for(clips.size() * 16));
        for (const std::string& clip : clips) EXPECT_EQ(journal.of(clip), zero_to(16)) << clip;
    }
}

TEST(ClipRegisterQueuePool, SixtyFourTicketsServedInReverseOnTwoThreadsAllFinish) {
    ClipRegisterQueues queues;
    Journal journal;
    // With two threads and number 63 served first, jobs that held a thread while waiting for their
    // turn would fill the pool before number 0 got in.
    shell::TaskPool pool({.max_threads = 2});
    serve_in_reverse(queues, std::make_shared<TaskPoolClipJobExecutor>(pool), journal, {"clip"}, 64);
    ASSERT_TRUE(journal.wait_for(64)) << "the queue deadlocked the pool";
    EXPECT_EQ(journal.of("clip"), zero_to(64));
}

TEST(ClipRegisterQueuePool, ALongOperationOfOneClipDoesNotDelayAnother) {
    ClipRegisterQueues queues;
    std::promise<void> b_ran;
    std::future<void> b_done = b_ran.get_future();
    std::promise<bool> a_saw_b;
    shell::TaskPool pool({.max_threads = 2});
    const auto executor = std::make_shared<TaskPoolClipJobExecutor>(pool);
    Ticket a = queues.take_ticket("a");
    Ticket b = queues.take_ticket("b");
    // Clip a holds one of the two threads until b has run. If b had to wait for a, this wait would
    // time out and pass false on instead of hanging.
    std::move(a).serve(executor, [&] { a_saw_b.set_value(b_done.wait_for(kPatience) == std::future_status::ready); });
    std::move(b).serve(executor, [&] { b_ran.set_value(); });
    EXPECT_TRUE(a_saw_b.get_future().get()) << "clip b waited for clip a";
}

TEST(ClipRegisterQueuePool, JobsThePoolRefusesOrDropsAtExitSkipTheirTurns) {
    ClipRegisterQueues queues;
    Journal journal;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The successors run on a pool of their own, as the closing pool's single thread is occupied
    // and later takes no more jobs.
    shell::TaskPool other_pool({.max_threads = 1});
    const auto other = std::make_shared<TaskPoolClipJobExecutor>(other_pool);
    shell::TaskPool closing_pool({.max_threads = 1});
    const auto closing = std::make_shared<TaskPoolClipJobExecutor>(closing_pool);

    // The pool's one thread is busy, so the job of "dropped" waits in its queue.
    Ticket busy = queues.take_ticket("busy");
    std::move(busy).serve(closing, [released] { (void)released.wait_for(kPatience); });
    Ticket dropped = queues.take_ticket("dropped");
    Ticket after_drop = queues.take_ticket("dropped");
    std::move(dropped).serve(closing, [&] { ADD_FAILURE() << "a job dropped at exit ran"; });
    std::move(after_drop).serve(other, [&] { journal.add("dropped", 1); });

    // Shutting down drops the queued job at once, then waits for the busy one.
    std::thread shutdown([&] { closing_pool.shutdown(); });
    // This wait has to come before the release: the busy job still holds the thread, so the
    // successor's turn can only come from the drop. It is an EXPECT because leaving the test here
    // would destroy a joinable thread, which terminates the process.
    EXPECT_TRUE(journal.wait_for(1)) << "the successor of a dropped job never ran";
    release.set_value();
    shutdown.join();

    // The shutdown has been joined by now, so the closing pool refuses the job when it is served
    // rather than dropping it from its queue.
    Ticket refused = queues.take_ticket("refused");
    Ticket after_refusal = queues.take_ticket("refused");
    std::move(refused).serve(closing, [&] { ADD_FAILURE() << "a refused job ran"; });
    std::move(after_refusal).serve(other, [&] { journal.add("refused", 1); });
    // The total is 2 because the entry of "dropped" is still counted.
    EXPECT_TRUE(journal.wait_for(2)) << "the successor of a refused job never ran";
    EXPECT_EQ(journal.of("dropped"), std::vector<std::uint64_t>{1});
    EXPECT_EQ(journal.of("refused"), std::vector<std::uint64_t>{1});
}

} // namespace
} // namespace korvanel::audio_clip
