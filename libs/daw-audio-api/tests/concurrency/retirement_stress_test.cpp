#include "daw/audio_api/main_thread_retirement_queue.hpp"
#include "daw/audio_api/realtime_reclaim_backlog.hpp"
#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace daw::audio_api;
using daw::audio_api::testing::ManualMainThreadDispatcher;

// The audio thread retires numbered items through the backlog while the control
// thread drains the ring: every item arrives exactly once or is counted as
// abandoned, never both, never lost. Threads are std::jthread so a failed
// assertion still joins them.
TEST(RealtimeReclaimBacklogStress, EveryRetiredItemArrivesOnceOrIsCountedAbandoned) {
    constexpr std::uint32_t kItems = 200000;
    daw::core::SpscRing<std::uint32_t> ring(16);
    RealtimeReclaimBacklog<std::uint32_t> backlog(8);
    std::atomic<bool> done{false};
    std::vector<std::uint8_t> seen(kItems, 0);

    std::jthread control([&] {
        for (;;) {
            const bool finished = done.load(std::memory_order_acquire);
            while (auto item = ring.try_pop()) ++seen[*item];
            if (finished) return;
        }
    });
    for (std::uint32_t i = 0; i < kItems; ++i) {
        backlog.flush_into(ring, backlog.size()); // what each audio block starts with
        backlog.retire_or_abandon(ring, i, 0);
    }
    while (backlog.size() > 0) backlog.flush_into(ring, backlog.size());
    done.store(true, std::memory_order_release);
    control.join();

    std::uint64_t arrived = 0;
    for (std::uint8_t count : seen) {
        ASSERT_LE(count, 1);
        arrived += count;
    }
    EXPECT_EQ(arrived + backlog.abandoned_count(), kItems);
}

struct Numbered {
    std::uint32_t id;
    std::vector<std::uint32_t>* released;
    const ManualMainThreadDispatcher* dispatcher;
    std::atomic<bool>* off_main_thread;
    int steps_left = 2;

    bool reclaim_step() {
        if (!dispatcher->is_main_thread()) off_main_thread->store(true);
        if (--steps_left > 0) return true;
        released->push_back(id);
        return false;
    }
};

// The engine thread retires while the main thread pumps: items are released in
// retire order, each once, all on the main thread.
TEST(MainThreadRetirementQueueStress, ReleasesInRetireOrderWhileRetiresArrive) {
    constexpr std::uint32_t kItems = 5000;
    auto dispatcher = std::make_shared<ManualMainThreadDispatcher>();
    auto queue = MainThreadRetirementQueue<Numbered>::create(dispatcher);
    std::vector<std::uint32_t> released;
    released.reserve(kItems);
    std::atomic<bool> off_main_thread{false};

    std::jthread engine([&] {
        for (std::uint32_t i = 0; i < kItems; ++i) queue->retire(Numbered{i, &released, dispatcher.get(), &off_main_thread});
    });
    while (released.size() < kItems) {
        if (!dispatcher->run_next()) std::this_thread::yield();
    }
    engine.join();
    dispatcher->run_all();

    ASSERT_EQ(released.size(), kItems);
    for (std::uint32_t i = 0; i < kItems; ++i) ASSERT_EQ(released[i], i);
    EXPECT_FALSE(off_main_thread.load());
    EXPECT_EQ(queue->pending(), 0u);
}

struct Announced {
    std::uint32_t id;
    std::atomic<std::uint32_t>* released;
    bool reclaim_step() {
        released->fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
};

// A command thread announces each removal and hands over after-drain work; the
// engine thread retires the announced item and notes its arrival; the main
// thread pumps. Every closure runs exactly once, in the order handed over, and
// never before the item it waited for has been released.
TEST(MainThreadRetirementQueueStress, AfterDrainWorkNeverOvertakesAnAnnouncedItem) {
    constexpr std::uint32_t kRounds = 2000;
    auto dispatcher = std::make_shared<ManualMainThreadDispatcher>();
    auto queue = MainThreadRetirementQueue<Announced>::create(dispatcher);
    std::atomic<std::uint32_t> announced{0};
    std::atomic<std::uint32_t> released{0};
    std::atomic<std::uint32_t> closures_run{0};
    std::atomic<bool> overtaken{false};
    std::atomic<bool> out_of_order{false};
    std::vector<std::atomic<int>> runs(kRounds);

    std::jthread command([&] {
        for (std::uint32_t i = 0; i < kRounds; ++i) {
            const auto kind = i % 2 == 0 ? ArrivalKind::ProjectRuntime : ArrivalKind::TrackSignalPath;
            queue->expect_arrival(kind);
            queue->release_after_drain([&, i] {
                if (released.load(std::memory_order_acquire) < i + 1) overtaken.store(true);
                runs[i].fetch_add(1);
                if (closures_run.fetch_add(1) != i) out_of_order.store(true);
            });
            announced.store(i + 1, std::memory_order_release);
        }
    });
    std::jthread engine([&] {
        for (std::uint32_t i = 0; i < kRounds; ++i) {
            while (announced.load(std::memory_order_acquire) <= i) std::this_thread::yield();
            queue->retire(Announced{i, &released});
            queue->note_arrival(i % 2 == 0 ? ArrivalKind::ProjectRuntime : ArrivalKind::TrackSignalPath);
        }
    });
    while (closures_run.load() < kRounds) {
        if (!dispatcher->run_next()) std::this_thread::yield();
    }
    command.join();
    engine.join();
    dispatcher->run_all();

    EXPECT_FALSE(overtaken.load());
    EXPECT_FALSE(out_of_order.load());
    for (auto& count : runs) ASSERT_EQ(count.load(), 1);
    EXPECT_TRUE(queue->idle());
}

} // namespace
