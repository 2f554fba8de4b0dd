#include "korvanel/shell/app_builder.hpp"
#include "korvanel/shell/event_hub.hpp"
#include "korvanel/shell/headless_event_loop.hpp"
#include "korvanel/shell/loop_call.hpp"

#include "daw/core/thread_name.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::shell {
namespace {

using namespace std::chrono_literals;

AppSettings test_settings() {
    AppSettings settings;
    settings.folders = AppFolders{};
    return settings;
}

// Eight threads post numbered jobs while the loop runs them: every job runs
// exactly once, on the loop thread, in each poster's order.
TEST(ShellStress, JobsFromEightThreadsRunOnceInEachPostersOrder) {
    constexpr int kPosters = 8;
    constexpr int kJobs = 2000;
    App app = AppBuilder(test_settings()).build(AppContext{});
    const AppHandle handle = app.handle();
    std::array<std::vector<int>, kPosters> seen; // touched only on the loop thread
    std::atomic<bool> off_loop{false};
    std::promise<int> done;
    std::jthread main([&] {
        daw::core::set_current_thread_role("main");
        done.set_value(app.run(nullptr));
    });
    {
        std::vector<std::jthread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                for (int i = 0; i < kJobs; ++i) {
                    ASSERT_TRUE(handle.post([&, p, i] {
                        if (!handle.is_loop_thread()) off_loop = true;
                        seen[p].push_back(i);
                    }));
                }
            });
        }
    }
    ASSERT_TRUE(handle.post([&] { handle.quit(); }));
    EXPECT_EQ(done.get_future().get(), 0);
    EXPECT_FALSE(off_loop.load());
    for (const auto& jobs : seen) {
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kJobs));
        for (int i = 0; i < kJobs; ++i) ASSERT_EQ(jobs[i], i);
    }
}

// Posting races the exit: every post either runs or is refused with the
// loop's text, and none is lost or runs after the exit event.
TEST(ShellStress, PostsRacingTheExitRunOrAreRefused) {
    App app = AppBuilder(test_settings()).build(AppContext{});
    const AppHandle handle = app.handle();
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    std::atomic<int> destroyed_unrun{0};
    std::atomic<bool> exited{false};
    std::atomic<bool> ran_after_exit{false};
    // Counts the accepted jobs the loop drops: those die unrun on the loop
    // thread (a refused job dies on its poster's thread).
    struct Counted {
        std::atomic<int>* destroyed_unrun;
        const AppHandle* loop;
        bool ran = false;
        Counted(std::atomic<int>* d, const AppHandle* l) : destroyed_unrun(d), loop(l) {}
        Counted(Counted&& o) noexcept
            : destroyed_unrun(std::exchange(o.destroyed_unrun, nullptr)), loop(o.loop), ran(o.ran) {}
        ~Counted() {
            if (destroyed_unrun != nullptr && !ran && loop->is_loop_thread()) ++*destroyed_unrun;
        }
    };
    std::promise<int> done;
    std::jthread main([&] {
        daw::core::set_current_thread_role("main");
        done.set_value(app.run([&](const AppHandle&, RunEvent event) {
            if (event == RunEvent::Exit) exited = true;
        }));
    });
    {
        std::vector<std::jthread> posters;
        for (int p = 0; p < 8; ++p) {
            posters.emplace_back([&] {
                for (int i = 0; i < 3000; ++i) {
                    auto posted = handle.post([&, c = Counted(&destroyed_unrun, &handle)]() mutable {
                        c.ran = true;
                        if (exited) ran_after_exit = true;
                        ++ran;
                    });
                    if (posted) {
                        ++accepted;
                    } else {
                        EXPECT_EQ(posted.error(), "event loop is shutting down");
                    }
                }
            });
        }
        std::this_thread::sleep_for(1ms);
        handle.quit();
    }
    EXPECT_EQ(done.get_future().get(), 0);
    EXPECT_FALSE(ran_after_exit.load());
    EXPECT_EQ(ran.load() + destroyed_unrun.load(), accepted.load());
}

// A descriptor written by another thread and posts from four more: the loop
// wakes for both, reads every byte in its source and runs every job.
TEST(ShellStress, ASourcesDescriptorAndPostsFromOtherThreadsAreAllServed) {
    constexpr int kBytes = 2000;
    constexpr int kPosters = 4;
    constexpr int kJobs = 500;
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    struct PipeReader final : LoopSource {
        int fd = -1;
        int bytes = 0; // loop thread only
        void prepare(LoopWait& wait) override { wait.descriptors.push_back(fd); }
        void dispatch(const LoopWake&) override {
            char buffer[256];
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes += static_cast<int>(got);
        }
    };
    auto reader = std::make_shared<PipeReader>();
    reader->fd = ends[0];
    HeadlessEventLoop loop;
    std::atomic<int> jobs{0};
    std::jthread main([&] { loop.run({.on_start = [&] { loop.add_source(reader); }, .on_exit = {}}); });
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < kBytes; ++i) {
                while (::write(ends[1], "x", 1) != 1) std::this_thread::yield(); // a full pipe waits for the loop
            }
        });
        for (int p = 0; p < kPosters; ++p) {
            threads.emplace_back([&] {
                for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(loop.post([&] { ++jobs; }));
            });
        }
    }
    EXPECT_TRUE(daw::testing::eventually([&] {
        std::promise<int> seen;
        auto answer = seen.get_future();
        return loop.post([&] { seen.set_value(reader->bytes); }) && answer.get() == kBytes;
    }));
    loop.quit();
    main.join();
    EXPECT_EQ(reader->bytes, kBytes);
    EXPECT_EQ(jobs.load(), kPosters * kJobs);
    ::close(ends[0]);
    ::close(ends[1]);
}

// Producers emit while a reader takes events: each producer's events arrive
// in order, and what is missing is exactly what was counted as dropped.
TEST(ShellStress, EmittersNeverLoseEventsUncounted) {
    constexpr int kProducers = 4;
    constexpr int kEvents = 5000;
    EventHub hub;
    auto subscription = hub.subscribe(64);
    std::atomic<int> producers_done{0};
    std::array<int, kProducers> last{-1, -1, -1, -1};
    std::uint64_t received = 0;
    bool out_of_order = false;
    std::jthread reader([&] {
        for (;;) {
            auto event = subscription->next(10ms);
            if (!event) {
                if (producers_done.load() == kProducers && !subscription->try_next()) return;
                continue;
            }
            const auto space = event->payload.find(' ');
            const int producer = std::stoi(event->payload.substr(0, space));
            const int index = std::stoi(event->payload.substr(space + 1));
            if (index <= last[producer]) out_of_order = true;
            last[producer] = index;
            ++received;
        }
    });
    {
        std::vector<std::jthread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < kEvents; ++i) hub.emit("stress:event", std::to_string(p) + " " + std::to_string(i));
                ++producers_done;
            });
        }
    }
    reader.join();
    EXPECT_FALSE(out_of_order);
    EXPECT_EQ(received + subscription->dropped(), static_cast<std::uint64_t>(kProducers * kEvents));
}

// A window shell that, as a windowed one must, builds its menu on the loop
// thread: called from elsewhere it posts the build there and waits.
class LoopBuildingShell final : public WindowShell {
public:
    void attach(const AppHandle* app) { app_ = app; }
    std::expected<void, std::string> open_main_window(const AppContext&) override { return {}; }
    std::expected<void, std::string> set_menu(const MenuBar&) override {
        if (app_->is_loop_thread()) {
            ++built;
            return {};
        }
        ++called_elsewhere;
        return call_on_loop(*app_, [this]() -> std::expected<void, std::string> {
            ++built;
            return {};
        });
    }
    std::atomic<int> built{0};
    std::atomic<int> called_elsewhere{0};

private:
    const AppHandle* app_ = nullptr;
};

// Menus installed from another thread while the loop thread delivers clicks
// whose handler reads the installed menu: all of them finish, and the shell
// only ever sees the menu on the loop thread.
TEST(ShellStress, MenuInstallsFromAnotherThreadNeverWaitForAClick) {
    constexpr int kRounds = 1000;
    auto shell = std::make_unique<LoopBuildingShell>();
    LoopBuildingShell& windows = *shell;
    AppSettings settings = test_settings();
    settings.windows = std::move(shell);
    App app = AppBuilder(std::move(settings)).build(AppContext{});
    const AppHandle handle = app.handle();
    windows.attach(&handle);
    std::atomic<int> clicks{0};
    handle.on_menu_event([&](const AppHandle& app_handle, std::string_view) {
        if (app_handle.installed_menu()) ++clicks;
    });
    std::promise<void> ready;
    std::jthread main([&] {
        daw::core::set_current_thread_role("main");
        app.run([&](const AppHandle&, RunEvent event) {
            if (event == RunEvent::Ready) ready.set_value();
        });
    });
    ready.get_future().wait();
    ASSERT_TRUE(handle.set_menu(MenuBar{{Submenu{"first", {}}}}));

    std::atomic<int> installed{0};
    std::jthread installer([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (handle.set_menu(MenuBar{{Submenu{std::to_string(i), {}}}})) ++installed;
        }
    });
    std::jthread clicker([&] {
        for (int i = 0; i < kRounds; ++i) (void)handle.post([&] { handle.menu_item_clicked("file_save"); });
    });
    if (!daw::testing::eventually([&] { return installed.load() == kRounds && clicks.load() == kRounds; }, 120s)) {
        std::fprintf(stderr, "menu installs and clicks are stuck: %d installed, %d clicked\n", installed.load(),
                     clicks.load());
        std::abort(); // the threads cannot be joined
    }
    EXPECT_EQ(windows.built.load(), kRounds + 1);
    EXPECT_EQ(windows.called_elsewhere.load(), 0);
    handle.quit();
}

} // namespace
} // namespace korvanel::shell
