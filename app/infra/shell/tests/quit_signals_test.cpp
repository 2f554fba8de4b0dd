/*
 * Raises real signals in the process to check that QuitSignalWatcher calls back for a quit
 * request, restores signal handling when destroyed, and leaves a second interrupt able to kill a
 * stuck process.
 */
#include "korvanel/shell/quit_signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace korvanel::shell {
namespace {

TEST(QuitSignals, TheFirstQuitSignalAsksOnceAndTheHandlersComeBack) {
    std::atomic<int> asked{0};
    {
        QuitSignalWatcher watcher([&] { ++asked; });
        std::raise(SIGTERM);
        std::raise(SIGTERM);
        while (asked.load() == 0) std::this_thread::yield();
    }
    EXPECT_EQ(asked.load(), 1);
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    // Holds only if SIGTERM had its default action before the watcher was built.
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(QuitSignalsDeathTest, ASecondInterruptEndsTheProcessWhileTheExitIsStuck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> asked{false};
            QuitSignalWatcher watcher([&] {
                // Set before the endless loop, so the second SIGINT is raised only once the
                // callback is running.
                asked = true;
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1)); // an exit that never ends
            });
            std::raise(SIGINT);
            while (!asked.load()) std::this_thread::yield();
            std::raise(SIGINT);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        ::testing::KilledBySignal(SIGINT), "");
}

} // namespace
} // namespace korvanel::shell
