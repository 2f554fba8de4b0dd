// The GLib loop behind the event loop contract: posts from any thread run in
// order on the loop thread, a quit stops a batch between two jobs, what is left
// is destroyed unrun on the loop thread before the exit callback, posting then
// fails with the shutdown text; loop sources get their ready descriptors and
// passed deadlines, are not called once removed, and are released at exit.
// No display is needed: the loop is GLib's, not GTK's.

#include "korvanel/shell_gtk/gtk_event_loop.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::shell_gtk {
namespace {

using namespace std::chrono_literals;

// Tells, when destroyed, on which thread and whether it ran.
struct Witness {
    std::function<void(bool ran, bool on_loop)> gone;
    GtkEventLoop* loop = nullptr;
    bool ran = false;
    Witness(GtkEventLoop& l, std::function<void(bool, bool)> g) : gone(std::move(g)), loop(&l) {}
    Witness(Witness&& other) noexcept : gone(std::move(other.gone)), loop(other.loop), ran(other.ran) {
        other.gone = nullptr;
    }
    ~Witness() {
        if (gone) gone(ran, loop->is_loop_thread());
    }
};

TEST(GtkEventLoop, PostsRunInOrderOnTheLoopThreadAndTheJobsQueuedAtAQuitStillRunThere) {
    GtkEventLoop loop;
    std::vector<int> order;
    std::vector<std::string> destroyed;
    bool any_off_loop = false;
    bool exit_seen_after_them = false;
    constexpr int kPerThread = 200;

    loop.run({.on_start =
                  [&] {
                      std::array<std::thread, 2> posters;
                      for (int t = 0; t < 2; ++t) {
                          posters[t] = std::thread([&, t] {
                              for (int i = 0; i < kPerThread; ++i) {
                                  ASSERT_TRUE(loop.post([&, t, i] {
                                                      any_off_loop |= !loop.is_loop_thread();
                                                      order.push_back(t * 1000 + i);
                                                  })
                                                  .has_value());
                              }
                          });
                      }
                      for (auto& poster : posters) poster.join();
                      // The job that quits, then two queued behind it, which still run before the exit.
                      (void)loop.post([&] { loop.quit(); });
                      for (int i = 0; i < 2; ++i) {
                          (void)loop.post([w = Witness(loop, [&](bool ran, bool on_loop) {
                                               destroyed.push_back(std::string(ran ? "ran" : "unrun") +
                                                                   (on_loop ? "@loop" : "@other"));
                                           })]() mutable { w.ran = true; });
                      }
                  },
              .on_exit = [&] { exit_seen_after_them = destroyed.size() == 2; }});

    EXPECT_FALSE(any_off_loop);
    ASSERT_EQ(order.size(), 2u * kPerThread);
    for (int t = 0; t < 2; ++t) {
        int last = -1;
        for (const int value : order) {
            if (value / 1000 != t) continue;
            EXPECT_EQ(value % 1000, last + 1);
            last = value % 1000;
        }
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"ran@loop", "ran@loop"}));
    EXPECT_TRUE(exit_seen_after_them);
    const auto late = loop.post([] {});
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "event loop is shutting down");
}

TEST(GtkEventLoop, AQuitFromAnotherThreadEndsAnIdleLoop) {
    GtkEventLoop loop;
    std::thread quitter;
    loop.run({.on_start = [&] { quitter = std::thread([&] { std::this_thread::sleep_for(50ms), loop.quit(); }); },
              .on_exit = {}});
    quitter.join();
}

struct TestPipe {
    TestPipe() { EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK), 0); }
    ~TestPipe() {
        for (const int fd : ends) ::close(fd);
    }
    void put() const { EXPECT_EQ(::write(ends[1], "x", 1), 1); }
    void drain() const {
        char buffer[16];
        while (::read(ends[0], buffer, sizeof buffer) > 0) {
        }
    }
    std::array<int, 2> ends{-1, -1};
};

struct ScriptedSource final : shell::LoopSource {
    std::function<void(shell::LoopWait&)> on_prepare;
    std::function<void(const shell::LoopWake&)> on_dispatch;
    std::vector<std::vector<int>> ready_seen;
    std::vector<bool> deadlines_seen;
    std::function<void()> on_release;
    ~ScriptedSource() override {
        if (on_release) on_release();
    }
    void prepare(shell::LoopWait& wait) override {
        if (on_prepare) on_prepare(wait);
    }
    void dispatch(const shell::LoopWake& wake) override {
        ready_seen.emplace_back(wake.ready.begin(), wake.ready.end());
        deadlines_seen.push_back(wake.deadline_passed);
        if (on_dispatch) on_dispatch(wake);
    }
};

TEST(GtkEventLoop, SourcesGetTheirReadyDescriptorsAndPassedDeadlinesUntilRemoved) {
    GtkEventLoop loop;
    TestPipe readable;
    TestPipe quiet;
    auto watcher = std::make_shared<ScriptedSource>();
    auto timer = std::make_shared<ScriptedSource>();
    shell::LoopSourceId watcher_id = 0;
    const auto started = shell::LoopClock::now();
    std::optional<shell::LoopClock::duration> timer_fired_after;
    bool remove_answer_twice = true;

    watcher->on_prepare = [&](shell::LoopWait& wait) { wait.descriptors = {quiet.ends[0], readable.ends[0]}; };
    watcher->on_dispatch = [&](const shell::LoopWake&) {
        readable.drain();
        // Removed from its own dispatch: never called again, though the pipe fills once more.
        EXPECT_TRUE(loop.remove_source(watcher_id));
        remove_answer_twice = loop.remove_source(watcher_id);
        readable.put();
    };
    timer->on_prepare = [&](shell::LoopWait& wait) { wait.deadline = started + 80ms; };
    timer->on_dispatch = [&](const shell::LoopWake& wake) {
        timer_fired_after = wake.now - started;
        loop.quit();
    };
    loop.run({.on_start =
                  [&] {
                      watcher_id = loop.add_source(watcher);
                      (void)loop.add_source(timer);
                      readable.put();
                  },
              .on_exit = {}});

    ASSERT_EQ(watcher->ready_seen.size(), 1u);
    EXPECT_EQ(watcher->ready_seen[0], std::vector<int>{readable.ends[0]});
    EXPECT_EQ(watcher->deadlines_seen, std::vector<bool>{false});
    EXPECT_FALSE(remove_answer_twice);
    ASSERT_TRUE(timer_fired_after.has_value());
    EXPECT_GE(*timer_fired_after, 80ms);
    EXPECT_EQ(timer->deadlines_seen, std::vector<bool>{true});
}

// A source whose deadline has passed when it is prepared (a timer that is
// always due) is dispatched without a check; its input must not wait for a
// later pass, or for ever when the deadline work reads it into a queue.
TEST(GtkEventLoop, ASourceDueAtItsPrepareStillGetsItsReadyDescriptors) {
    GtkEventLoop loop;
    TestPipe readable;
    auto source = std::make_shared<ScriptedSource>();
    source->on_prepare = [&](shell::LoopWait& wait) {
        wait.descriptors = {readable.ends[0]};
        wait.deadline = shell::LoopClock::now() - 1ms;
    };
    source->on_dispatch = [&](const shell::LoopWake&) {
        if (source->ready_seen.size() == 3) loop.quit();
    };
    loop.run({.on_start =
                  [&] {
                      readable.put();
                      (void)loop.add_source(source);
                  },
              .on_exit = {}});

    // The pipe is never drained: every pass finds it readable.
    ASSERT_EQ(source->ready_seen.size(), 3u);
    for (const auto& ready : source->ready_seen) EXPECT_EQ(ready, std::vector<int>{readable.ends[0]});
    EXPECT_EQ(source->deadlines_seen, (std::vector<bool>{true, true, true}));
}

TEST(GtkEventLoop, SourcesStillAddedAreReleasedOnTheLoopThreadAfterTheExitCallback) {
    GtkEventLoop loop;
    std::vector<std::string> steps;
    {
        auto source = std::make_shared<ScriptedSource>();
        source->on_release = [&] { steps.push_back(loop.is_loop_thread() ? "released@loop" : "released@other"); };
        loop.run({.on_start =
                      [&, source = std::move(source)]() mutable {
                          (void)loop.add_source(std::move(source));
                          (void)loop.post([&] { loop.quit(); });
                      },
                  .on_exit = [&] { steps.push_back("exit"); }});
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"exit", "released@loop"}));
}

} // namespace
} // namespace korvanel::shell_gtk
