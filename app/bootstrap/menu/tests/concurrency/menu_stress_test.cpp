// The menu under the threads that really change it: the user interface's
// recent projects arrive on the command thread while the loop thread delivers
// clicks and switches the language (the dispatcher answers that command on
// the loop thread), with a window shell that builds its menus on the loop
// thread. Nothing waits for anything forever, and the last menu shows the
// last values.

#include "../menu_app.hpp"

#include "korvanel/menu/menu_bar.hpp"

#include "korvanel/shell/event_hub.hpp"

#include "daw/core/thread_name.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::menu {
namespace {

using namespace std::chrono_literals;

TEST(MenuStress, RecentProjectsFromTheCommandThreadWhileTheLoopThreadClicks) {
    constexpr int kRounds = 1000;
    testing::MenuApp app;
    ASSERT_TRUE(app.install_result());
    const shell::AppHandle& handle = app.handle();
    auto clicks = handle.events().subscribe(2 * kRounds, std::vector<std::string>{"menu:"});

    std::atomic<int> rebuilt{0};
    std::atomic<int> clicked{0};
    std::jthread command_thread([&] {
        daw::core::set_current_thread_role("korvanel-command");
        for (int i = 0; i < kRounds; ++i) {
            const std::string path = "/projects/" + std::to_string(i) + ".json";
            if (set_recent_projects(handle, {{path, "Project " + std::to_string(i)}, {"/last.json", "Last"}})) {
                ++rebuilt;
            }
        }
    });
    std::jthread clicker([&] {
        for (int i = 0; i < kRounds; ++i) {
            (void)handle.post([&, i] {
                handle.menu_item_clicked("open_recent::/last.json");
                if (i % 10 == 0) (void)set_native_menu_language(handle, i % 20 == 0 ? "ja" : "en");
                ++clicked;
            });
        }
    });
    if (!daw::testing::eventually([&] { return rebuilt.load() == kRounds && clicked.load() == kRounds; }, 120s)) {
        std::fprintf(stderr, "the menu is stuck: %d rebuilt, %d clicked\n", rebuilt.load(), clicked.load());
        std::abort(); // the threads cannot be joined
    }

    int opened = 0;
    while (auto event = clicks->try_next()) {
        EXPECT_EQ(event->name, "menu:open-recent");
        EXPECT_EQ(event->payload, "\"/last.json\"");
        ++opened;
    }
    EXPECT_EQ(opened, kRounds);
    EXPECT_EQ(clicks->dropped(), 0u);
    // The last language set was "en" (click 990).
    EXPECT_EQ(handle.installed_menu(),
              build_menu_bar(MenuModel{"en", {{"/projects/999.json", "Project 999"}, {"/last.json", "Last"}}}));
    EXPECT_FALSE(app.windows().called_elsewhere());
}

} // namespace
} // namespace korvanel::menu
