/*
 * Runs a four-cell ring from a single thread to check its limits and its order; concurrent use is
 * not exercised here.
 */
#include "daw/core/mpmc_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using daw::core::MpmcRing;

TEST(MpmcRing, RefusesWhenFullAndWhenEmptyAndKeepsFirstInFirstOutOverManyLaps) {
    MpmcRing<std::uint64_t, 4> ring;
    std::uint64_t out = 99;
    EXPECT_FALSE(ring.try_pop(out));
    EXPECT_EQ(out, 99u) << "a refused pop leaves the output alone";

    // Pushed values count up from 0, so a lost, repeated or reordered item makes the next
    // comparison with next_out fail.
    std::uint64_t next_in = 0;
    std::uint64_t next_out = 0;
    // Three items in flight at a time walk the indices around the cells many times.
    for (int lap = 0; lap < 100; ++lap) {
        while (ring.size() < 3) ASSERT_TRUE(ring.try_push(next_in++));
        ASSERT_TRUE(ring.try_pop(out));
        EXPECT_EQ(out, next_out++);
    }
    while (ring.size() < 4) ASSERT_TRUE(ring.try_push(next_in++));
    EXPECT_FALSE(ring.try_push(12345)) << "a full ring refuses the push";
    while (ring.try_pop(out)) EXPECT_EQ(out, next_out++);
    // Had 12345 been stored, the drain would have popped one item too many.
    EXPECT_EQ(next_out, next_in) << "the refused item never got in";
    EXPECT_EQ(ring.size(), 0u);
}

} // namespace
