#include "daw/testing/allocation_trap.hpp"
#include "daw/testing/heap_call_trap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Keeps the optimiser from removing a call whose result is unused.
void* volatile g_block = nullptr;

// A plain malloc, which the operator-new trap never sees, is counted inside a
// real-time section and only there.
TEST(HeapCallTrap, CountsMallocAndFreeInsideASection) {
    if (!daw::testing::install_heap_call_trap()) GTEST_SKIP() << daw::testing::kNoHeapCallTrap;
    g_block = std::malloc(24);
    std::free(g_block);
    const std::size_t before = daw::testing::realtime_heap_calls();
    {
        daw::testing::RealtimeSection realtime;
        g_block = std::malloc(24);
        std::free(g_block);
    }
    EXPECT_EQ(daw::testing::realtime_heap_calls() - before, 2u);
}

} // namespace
