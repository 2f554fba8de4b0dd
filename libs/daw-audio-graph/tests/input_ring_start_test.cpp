// A device input ring tells the frame time of its first frame and counts the
// samples its producer had no room for, so a recording can be placed and keep
// its timing.

#include "daw/audio_graph/input_stream_entry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace daw::audio_graph {
namespace {

TEST(InputRing, TellsTheFrameTimeOfItsFirstFrameAndCountsWhatFoundNoRoom) {
    auto fanout = std::make_shared<InputFanout>();
    InputStreamEntry entry(nullptr, fanout, 48'000, 256, 2);
    const auto ring = entry.create_ring();
    EXPECT_EQ(ring->first_frame_time(), std::nullopt) << "nothing arrived yet";
    const std::vector<float> block(512, 0.5f);
    fanout->deliver_realtime(block, 2, 1'000);
    fanout->deliver_realtime(block, 2, 1'256);
    EXPECT_EQ(ring->first_frame_time(), 1'000u) << "the first frame's, not the latest";
    EXPECT_EQ(ring->dropped_samples(), 0u);

    const std::size_t blocks_to_fill = ring->capacity() / block.size();
    for (std::size_t i = 2; i < blocks_to_fill + 2; ++i) fanout->deliver_realtime(block, 2, 1'000 + 256 * i);
    EXPECT_EQ(ring->dropped_samples(), 2 * block.size()) << "two buffers past the capacity";

    const auto later = entry.create_ring();
    fanout->deliver_realtime(block, 2, std::nullopt);
    EXPECT_EQ(later->first_frame_time(), std::nullopt) << "a device without frame times";
}

} // namespace
} // namespace daw::audio_graph
