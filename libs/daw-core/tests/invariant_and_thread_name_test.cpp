/*
 * Checks that a broken invariant ends the process with its message, and that a thread's role is
 * kept whole while the operating system's name for it is cut short.
 */
#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(FatalInvariantDeathTest, PrintsTheRuleAndAborts) {
    // The call runs in a child process, whose error output must match the text.
    EXPECT_DEATH(daw::core::fatal_invariant("block window must not be empty"), "block window must not be empty");
}

TEST(ThreadRole, KeepsTheFullRoleAndCutsTheOsNameTo15Bytes) {
    std::string role, os_name;
    // A thread of its own keeps the test runner's name untouched; the strings are read only after
    // join.
    std::thread t([&] {
        daw::core::set_current_thread_role("korvanel-plugin-param-throttle");
        role = daw::core::current_thread_role();
        os_name = daw::core::current_os_thread_name();
    });
    t.join();
    EXPECT_EQ(role, "korvanel-plugin-param-throttle");
    EXPECT_EQ(os_name, "korvanel-plugin");
}

TEST(ThreadRole, ShortNamesAreKeptWhole) {
    std::string os_name;
    std::thread t([&] {
        daw::core::set_current_thread_role("daw-engine");
        os_name = daw::core::current_os_thread_name();
    });
    t.join();
    EXPECT_EQ(os_name, "daw-engine");
}

} // namespace
