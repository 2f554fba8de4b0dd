// A device input ring tells the frame time of its first frame, counts the
// samples its producer had no room for and says where the device's blocks
// left frames out, so a recording can be placed and keep its timing.

#include "daw/audio_graph/input_stream_entry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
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

// Stereo blocks of 256 frames delivered with the frame times given: each
// block that starts past the end of the one before leaves a gap of the frames
// between, placed after the samples written before it; the first block, a
// block without a frame time and a clock that went back leave none, and the
// frame times wrap at 2^32 as a JACK server's do.
TEST(InputRing, TellsWhereTheDevicesBlocksLeftFramesOut) {
    using Times = std::vector<std::optional<std::uint64_t>>;
    struct Case {
        const char* name;
        Times times;
        std::vector<InputGap> gaps;
    };
    const Case cases[] = {
        {"contiguous", {1'000, 1'256, 1'512}, {}},
        {"one block missing", {1'000, 1'256, 1'768, 2'024}, {{1'024, 512}}},
        {"two gaps", {0, 600, 856, 1'112, 1'400}, {{512, 688}, {2'048, 64}}},
        {"a gap before the second block", {5'000, 5'300}, {{512, 88}}},
        {"no frame time on the block before", {1'000, std::nullopt, 9'000, 9'256}, {}},
        {"the clock goes back", {1'000, 1'256, 100, 356}, {}},
        {"across the wrap", {0xFFFF'FE00, 0xFFFF'FF00, 0, 512}, {{1'536, 512}}},
    };
    const std::vector<float> block(512, 0.25f);
    for (const Case& c : cases) {
        auto fanout = std::make_shared<InputFanout>();
        InputStreamEntry entry(nullptr, fanout, 48'000, 256, 2);
        const auto ring = entry.create_ring();
        for (const auto& time : c.times) fanout->deliver_realtime(block, 2, time);
        std::vector<InputGap> gaps;
        while (const auto gap = ring->take_gap()) gaps.push_back(*gap);
        EXPECT_EQ(gaps, c.gaps) << c.name;
    }
}

// A block the input thread drops because a control thread holds the fan-out
// leaves its frames as a gap; gaps beyond what the ring holds for its
// consumer are counted as dropped samples, so no missing frame goes untold.
TEST(InputRing, LostBlocksAreGapsAndGapsPastTheQueueAreDropped) {
    auto fanout = std::make_shared<InputFanout>();
    InputStreamEntry entry(nullptr, fanout, 48'000, 256, 2);
    const auto ring = entry.create_ring();
    const std::vector<float> block(512, 0.25f);
    fanout->deliver_realtime(block, 2, 0);
    {
        std::lock_guard changing(fanout->mutex);
        fanout->deliver_realtime(block, 2, 256);
    }
    fanout->deliver_realtime(block, 2, 512);
    EXPECT_EQ(ring->take_gap(), (InputGap{512, 512}));
    EXPECT_EQ(ring->take_gap(), std::nullopt);

    auto consumer = ring->take_consumer();
    ASSERT_TRUE(consumer);
    std::vector<float> read(block.size());
    std::uint64_t time = 512;
    for (std::size_t i = 0; i < InputRingStart::kGapCapacity + 3; ++i) {
        time += 256 + 10; // ten frames missing before every block
        fanout->deliver_realtime(block, 2, time);
        while (consumer->read(read) > 0) {
        }
    }
    EXPECT_EQ(ring->dropped_samples(), 3u * 20) << "ten stereo frames for each gap the queue had no room for";
}

} // namespace
} // namespace daw::audio_graph
