/*
 * Checks that a push into a full or nearly full ring stores what fits, returns that count and adds
 * the rest to a running total.
 */
#include "daw/mixer/capture_ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace daw::mixer {
namespace {

TEST(CaptureRingWriter, CountsWhatDoesNotFitAsDroppedAndKeepsTheRunningTotal) {
    auto ring = std::make_shared<core::FloatRing>(6);
    CaptureRingWriter writer(ring);
    const auto dropped = writer.dropped_samples();
    const std::array<float, 4> block{1, 2, 3, 4};

    EXPECT_EQ(writer.push(block), 4u);
    EXPECT_EQ(dropped->load(), 0u);
    // Two of six places are left, so 1 and 2 go in and two samples count as dropped.
    EXPECT_EQ(writer.push(block), 2u);
    EXPECT_EQ(dropped->load(), 2u);
    EXPECT_EQ(writer.push(block), 0u);
    EXPECT_EQ(dropped->load(), 6u);

    std::vector<float> out(6);
    EXPECT_EQ(ring->read(out), 6u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 1, 2}));
    // The read made room again, and the total stays at 2 + 4.
    EXPECT_EQ(writer.push(block), 4u);
    EXPECT_EQ(dropped->load(), 6u);
}

} // namespace
} // namespace daw::mixer
