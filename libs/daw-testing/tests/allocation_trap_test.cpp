/*
 * Checks the counting, measuring and refusing of heap use, including that each acts per thread.
 * The violation counter is never reset, so tests compare it with a reading taken beforehand.
 */
#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using daw::testing::AllowAllocation;
using daw::testing::RealtimeSection;
using daw::testing::realtime_violations;

// Keeps the optimiser from removing an allocation whose result is unused.
void* volatile g_sink = nullptr;

TEST(AllocationTrap, CountsAnAllocationMadeOnPurposeInsideASection) {
    const auto before = realtime_violations();
    {
        // Declared before p, so p is freed while the section is still open and the free counts
        // too.
        RealtimeSection rt;
        auto p = std::make_unique<int>(7);
        g_sink = p.get();
    }
    // One allocation and one free.
    EXPECT_EQ(realtime_violations() - before, 2u);
}

// The expected failure is intercepted, so this test passes only if the guard reports one with this
// text.
TEST(AllocationTrap, FailsTheTestThroughTheGuardMacro) {
    EXPECT_NONFATAL_FAILURE(
        DAW_EXPECT_NO_ALLOCATION({
            std::vector<int> v(16);
            g_sink = v.data();
        }),
        "heap allocation(s) or free(s) inside a real-time section");
}

TEST(AllocationTrap, IgnoresAllocationsOutsideSectionsAndOnOtherThreads) {
    std::atomic<bool> go{false};
    std::thread other([&go] {
        while (!go.load()) std::this_thread::yield();
        auto p = std::make_unique<int>(1);
        g_sink = p.get();
    });
    const auto before = realtime_violations();
    {
        RealtimeSection rt;
        go.store(true);
        // Joining inside the section makes the other thread allocate while this thread's depth is
        // 1; its own depth is 0.
        other.join();
        // Also declared before p, so the allowance covers the free as well as the allocation.
        AllowAllocation allow;
        auto p = std::make_unique<int>(2);
        g_sink = p.get();
    }
    EXPECT_EQ(realtime_violations(), before);
}

TEST(AllocationTrap, PassesWorkThatDoesNotAllocate) {
    int buffer[64] = {};
    DAW_EXPECT_NO_ALLOCATION({
        for (int i = 0; i < 64; ++i) buffer[i] = i * 2;
    });
    EXPECT_EQ(buffer[63], 126);
}

// The outer measure sees the inner block too; another thread's does not count.
TEST(LargestAllocation, KeepsTheLargestBlockOfItsLifetimeOnThisThread) {
    daw::testing::LargestAllocation outer;
    {
        // Starts again from 0 and hands its 4096 to the outer measure when it ends.
        daw::testing::LargestAllocation inner;
        std::vector<char> big(4096);
        g_sink = big.data();
        EXPECT_EQ(inner.bytes(), 4096u);
    }
    std::thread other([] {
        std::vector<char> bigger(1 << 20);
        g_sink = bigger.data();
    });
    other.join();
    // A smaller block after the largest must not lower the result.
    std::vector<char> small(100);
    g_sink = small.data();
    EXPECT_EQ(outer.bytes(), 4096u);
}

// Blocks above the limit fail as when memory runs out, on this thread only,
// and only while the refusal lives; nested refusals restore the outer one.
TEST(RefuseAllocationsAbove, ThrowsForLargerBlocksOnThisThreadWhileItLives) {
    const auto allocate = [](std::size_t bytes) {
        try {
            std::vector<char> block(bytes);
            g_sink = block.data();
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    {
        daw::testing::RefuseAllocationsAbove refuse(1024);
        // The limit itself is allowed: 1024 passes and 1025 is the first size refused.
        EXPECT_TRUE(allocate(1024));
        EXPECT_FALSE(allocate(1025));
        {
            daw::testing::RefuseAllocationsAbove stricter(16);
            EXPECT_FALSE(allocate(17));
        }
        // 512 is over the inner limit of 16 but under 1024, so it succeeds only if the outer limit
        // came back.
        EXPECT_TRUE(allocate(512));
        bool other_thread = false;
        std::thread other([&] { other_thread = allocate(1 << 20); });
        // The join must come before other_thread is read, as the lambda writes it by reference.
        other.join();
        EXPECT_TRUE(other_thread);
    }
    // Far above 1024, so this shows that the limit ended with its scope.
    EXPECT_TRUE(allocate(1 << 20));
}

} // namespace
