// Loop sources of the headless loop: descriptors watched in the loop's one
// wait, deadlines that bound it without spinning, sources added and removed
// from the loop's own calls, and what the loop releases when it exits.

#include "korvanel/shell/headless_event_loop.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::shell {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end a source watches.
struct TestPipe {
    TestPipe() {
        EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK), 0);
    }
    ~TestPipe() {
        for (const int fd : ends) {
            if (fd >= 0) ::close(fd);
        }
    }
    void put(char byte = 'x') const { EXPECT_EQ(::write(ends[1], &byte, 1), 1); }
    void drain() const {
        char buffer[64];
        while (::read(ends[0], buffer, sizeof buffer) > 0) {
        }
    }
    void close_writer() {
        ::close(ends[1]);
        ends[1] = -1;
    }
    [[nodiscard]] int reader() const { return ends[0]; }
    std::array<int, 2> ends{-1, -1};
};

// A source whose answers and reactions the test chooses. Called on the loop
// thread only; the test reads what it saw after the loop has stopped.
struct ScriptedSource final : LoopSource {
    std::function<void(LoopWait&)> on_prepare;
    std::function<void(const LoopWake&)> on_dispatch;
    int prepares = 0;
    std::vector<std::vector<int>> ready_seen;
    std::vector<bool> deadlines_seen;
    bool off_loop = false;
    HeadlessEventLoop* loop = nullptr;

    void prepare(LoopWait& wait) override {
        ++prepares;
        off_loop |= !loop->is_loop_thread();
        if (on_prepare) on_prepare(wait);
    }
    void dispatch(const LoopWake& wake) override {
        off_loop |= !loop->is_loop_thread();
        ready_seen.emplace_back(wake.ready.begin(), wake.ready.end());
        deadlines_seen.push_back(wake.deadline_passed);
        if (on_dispatch) on_dispatch(wake);
    }
};

// The loop on a thread of its own, started with `on_start` on it.
class RunningLoop {
public:
    explicit RunningLoop(std::function<void(HeadlessEventLoop&)> on_start) {
        thread_ = std::thread([this, on_start = std::move(on_start)] {
            loop.run({.on_start = [&] { on_start(loop); }, .on_exit = {}});
        });
    }
    ~RunningLoop() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        loop.quit();
        thread_.join();
    }

    HeadlessEventLoop loop;

private:
    std::thread thread_;
};

std::shared_ptr<ScriptedSource> scripted(HeadlessEventLoop& loop) {
    auto source = std::make_shared<ScriptedSource>();
    source->loop = &loop;
    return source;
}

TEST(LoopSources, AWatchedDescriptorWakesTheLoopAndOnlyItsReadyDescriptorsAreHandedOn) {
    TestPipe watched;
    TestPipe silent;
    std::promise<void> dispatched;
    auto source = std::make_shared<ScriptedSource>();
    RunningLoop running([&](HeadlessEventLoop& loop) {
        source->loop = &loop;
        source->on_prepare = [&](LoopWait& wait) {
            wait.descriptors.push_back(silent.reader());
            wait.descriptors.push_back(watched.reader());
        };
        source->on_dispatch = [&](const LoopWake&) {
            watched.drain();
            dispatched.set_value();
        };
        loop.add_source(source);
    });
    watched.put();
    ASSERT_EQ(dispatched.get_future().wait_for(10s), std::future_status::ready);
    running.stop();
    ASSERT_EQ(source->ready_seen.size(), 1u);
    EXPECT_EQ(source->ready_seen[0], std::vector<int>{watched.reader()});
    EXPECT_FALSE(source->deadlines_seen[0]);
    EXPECT_FALSE(source->off_loop);
}

// The loop blocks until the nearest deadline, not in a spin: a deadline
// 40 ms ahead costs a handful of passes, not thousands.
TEST(LoopSources, ADeadlineBoundsTheWaitAndIsReportedOnceItHasPassed) {
    std::promise<LoopClock::duration> late;
    auto source = std::make_shared<ScriptedSource>();
    LoopClock::time_point due;
    RunningLoop running([&](HeadlessEventLoop& loop) {
        source->loop = &loop;
        due = LoopClock::now() + 40ms;
        source->on_prepare = [&](LoopWait& wait) { wait.deadline = due; };
        source->on_dispatch = [&](const LoopWake& wake) {
            late.set_value(wake.now - due);
            due = LoopClock::time_point::max();
        };
        loop.add_source(source);
    });
    auto lateness = late.get_future();
    ASSERT_EQ(lateness.wait_for(10s), std::future_status::ready);
    EXPECT_GE(lateness.get(), LoopClock::duration::zero());
    running.stop();
    EXPECT_LE(source->prepares, 6);
    ASSERT_EQ(source->deadlines_seen.size(), 1u);
    EXPECT_TRUE(source->deadlines_seen[0]);
    EXPECT_TRUE(source->ready_seen[0].empty());
}

TEST(LoopSources, PostsWakeALoopWaitingOnlyForDescriptorsAndRunBeforeTheSourcesInOrder) {
    TestPipe watched;
    std::vector<std::string> order; // loop thread only
    std::promise<void> served;
    auto source = std::make_shared<ScriptedSource>();
    RunningLoop running([&](HeadlessEventLoop& loop) {
        source->loop = &loop;
        source->on_prepare = [&](LoopWait& wait) { wait.descriptors.push_back(watched.reader()); };
        source->on_dispatch = [&](const LoopWake&) {
            watched.drain();
            order.emplace_back("source");
            served.set_value();
        };
        loop.add_source(source);
    });
    // Once the loop has run this job it waits with no deadline at all; the
    // two jobs queued meanwhile wake it and run in one pass.
    std::promise<void> held;
    std::promise<void> release;
    ASSERT_TRUE(running.loop.post([&, go = release.get_future()]() mutable {
        held.set_value();
        go.wait();
    }));
    held.get_future().wait();
    ASSERT_TRUE(running.loop.post([&] {
        order.emplace_back("job 1");
        watched.put();
    }));
    ASSERT_TRUE(running.loop.post([&] { order.emplace_back("job 2"); }));
    release.set_value();
    ASSERT_EQ(served.get_future().wait_for(10s), std::future_status::ready);
    running.stop();
    EXPECT_EQ(order, (std::vector<std::string>{"job 1", "job 2", "source"}));
}

TEST(LoopSources, AHungUpDescriptorCountsAsReady) {
    TestPipe pipe;
    std::promise<void> dispatched;
    auto source = std::make_shared<ScriptedSource>();
    RunningLoop running([&](HeadlessEventLoop& loop) {
        source->loop = &loop;
        source->on_prepare = [&](LoopWait& wait) { wait.descriptors.push_back(pipe.reader()); };
        source->on_dispatch = [&](const LoopWake&) {
            source->on_prepare = nullptr; // a hung-up pipe stays ready
            dispatched.set_value();
        };
        loop.add_source(source);
    });
    pipe.close_writer();
    ASSERT_EQ(dispatched.get_future().wait_for(10s), std::future_status::ready);
    running.stop();
    EXPECT_EQ(source->ready_seen.at(0), std::vector<int>{pipe.reader()});
}

// A source may remove itself or others from its dispatch and a job may remove
// a source whose descriptor is already ready: none of them is called again.
// A source added by a dispatch is asked from the next pass on.
TEST(LoopSources, SourcesAddedOrRemovedFromTheLoopsOwnCallsTakeEffectAtOnce) {
    TestPipe ready_pipe;
    ready_pipe.put();
    std::promise<void> done;
    std::shared_ptr<ScriptedSource> removes_itself, removed_by_job, added_later;
    RunningLoop running([&](HeadlessEventLoop& loop) {
        removes_itself = scripted(loop);
        removed_by_job = scripted(loop);
        added_later = scripted(loop);
        const auto watch_ready = [&](LoopWait& wait) { wait.descriptors.push_back(ready_pipe.reader()); };
        removes_itself->on_prepare = watch_ready;
        removed_by_job->on_prepare = watch_ready;
        added_later->on_prepare = [&](LoopWait& wait) { wait.deadline = LoopClock::now(); };
        added_later->on_dispatch = [&](const LoopWake&) {
            added_later->on_prepare = nullptr;
            done.set_value();
        };
        const LoopSourceId self = loop.add_source(removes_itself);
        const LoopSourceId other = loop.add_source(removed_by_job);
        removes_itself->on_dispatch = [&loop, self, added = added_later](const LoopWake&) {
            EXPECT_TRUE(loop.remove_source(self));
            EXPECT_FALSE(loop.remove_source(self));
            loop.add_source(added);
        };
        // Runs in the first pass, after both were prepared and before dispatching.
        ASSERT_TRUE(loop.post([&loop, other] { EXPECT_TRUE(loop.remove_source(other)); }));
    });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    running.stop();
    EXPECT_EQ(removes_itself->ready_seen.size(), 1u);
    EXPECT_EQ(removes_itself->prepares, 1);
    EXPECT_TRUE(removed_by_job->ready_seen.empty());
    EXPECT_EQ(added_later->ready_seen.size(), 1u);
    for (const auto& source : {removes_itself, removed_by_job, added_later}) EXPECT_FALSE(source->off_loop);
}

TEST(LoopSources, SourcesStillAddedAreReleasedOnTheLoopThreadAfterTheExitCallback) {
    struct Tracked final : LoopSource {
        std::function<void()> on_destroyed;
        ~Tracked() override { on_destroyed(); }
        void prepare(LoopWait&) override {}
        void dispatch(const LoopWake&) override {}
    };
    HeadlessEventLoop loop;
    std::vector<std::string> order;
    bool released_on_loop = false;
    std::thread thread([&] {
        loop.run({.on_start =
                      [&] {
                          auto tracked = std::make_shared<Tracked>();
                          tracked->on_destroyed = [&] {
                              released_on_loop = loop.is_loop_thread();
                              order.emplace_back("released");
                          };
                          loop.add_source(std::move(tracked));
                          loop.quit();
                      },
                  .on_exit = [&] { order.emplace_back("exit"); }});
    });
    thread.join();
    EXPECT_EQ(order, (std::vector<std::string>{"exit", "released"}));
    EXPECT_TRUE(released_on_loop);
}

TEST(LoopSourcesDeathTest, AddingASourceOffTheLoopThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HeadlessEventLoop loop;
            loop.add_source(std::make_shared<ScriptedSource>());
        },
        "event loop add_source off the loop thread");
}

} // namespace
} // namespace korvanel::shell
