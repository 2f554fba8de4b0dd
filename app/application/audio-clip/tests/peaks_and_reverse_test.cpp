#include "korvanel/audio_clip/clip_reverse.hpp"
#include "korvanel/audio_clip/peaks_compute.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace korvanel::audio_clip {
namespace {

using peaks_compute::compute_peaks;
using peaks_compute::PeakBucket;

// Frame i holds +i on the left, so a bucket's maximum names its last frame
// and its minimum stays 0; the right channel is quieter and never chosen.
std::vector<float> counting_frames(std::size_t frames) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        samples.push_back(static_cast<float>(i + 1));
        samples.push_back(0.5f);
    }
    return samples;
}

TEST(ComputePeaks, BucketsCoverTheFloorsOfTheirWidth) {
    // 10 frames in 4 buckets: width 2.5, frames [0,2), [2,5), [5,7), [7,10).
    const auto peaks = compute_peaks(counting_frames(10), 4);
    ASSERT_TRUE(peaks);
    EXPECT_EQ(*peaks, (std::vector<PeakBucket>{{0, 2}, {0, 5}, {0, 7}, {0, 10}}));

    // 3 frames in 8 buckets: width 1, one frame each, then five empty ones.
    const auto sparse = compute_peaks(counting_frames(3), 8);
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, (std::vector<PeakBucket>{{0, 1}, {0, 2}, {0, 3}, {}, {}, {}, {}, {}}));
}

TEST(ComputePeaks, EachFrameEntersWithItsLouderSampleAndItsSign) {
    struct Case {
        float left, right;
        PeakBucket expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {-0.5f, 0.25f, {-0.5f, 0.0f}},  // the louder left, negative
        {0.25f, -0.25f, {0.0f, 0.25f}}, // equal magnitude keeps the left
        {0.1f, -0.75f, {-0.75f, 0.0f}}, // the louder right
        {nan, 0.5f, {0.0f, 0.0f}},      // |right| > NaN is false: the NaN left, which never enters
        {0.5f, nan, {0.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        const auto peaks = compute_peaks(std::vector<float>{c.left, c.right}, 1);
        ASSERT_TRUE(peaks);
        EXPECT_EQ(peaks->front(), c.expected) << c.left << ", " << c.right;
    }
}

TEST(ComputePeaks, NoWholeFrameGivesEmptyBucketsAndZeroBucketsFail) {
    for (const std::vector<float>& samples : {std::vector<float>{}, std::vector<float>{0.9f}}) {
        const auto peaks = compute_peaks(samples, 3);
        ASSERT_TRUE(peaks);
        EXPECT_EQ(*peaks, std::vector<PeakBucket>(3));
    }
    const auto refused = compute_peaks(counting_frames(4), 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "audio io error: bucket_count must be > 0");
}

TEST(ReverseRegion, ReversesFramesAndKeepsChannelsInPlace) {
    const std::vector<float> samples{1, 2, 3, 4, 5, 6, 7}; // the odd last sample is no frame
    struct Case {
        std::uint64_t start;
        std::optional<std::uint64_t> count;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {0, std::nullopt, {5, 6, 3, 4, 1, 2}},
        {1, 5, {5, 6, 3, 4}}, // the count is cut at the end
        {0, 2, {3, 4, 1, 2}},
        {3, std::nullopt, {}},
        {99, 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clip_reverse::reverse_region(samples, c.start, c.count), c.expected) << "start " << c.start;
    }
}

} // namespace
} // namespace korvanel::audio_clip
