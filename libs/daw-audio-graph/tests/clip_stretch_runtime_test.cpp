/*
 * Checks how stereo frames are read out of a clip and handed to a time stretcher, with a fake
 * stretcher that logs what it receives. The input is time coded, so an output value names the
 * frame it came from. The rate test plays the caller's part: it passes a read position and
 * advances it by the returned frame count, while the runtime keeps the fraction left over. The log
 * is declared before the runtime, since the fake writes to it during processing.
 */
#include "daw/audio_graph/clip_stretch_runtime.hpp"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "daw/testing/allocation_trap.hpp"
#include "daw/audio_graph/testing/fake_time_stretcher.hpp"

namespace daw::audio_graph {
namespace {

using testing::FakeTimeStretcher;
using testing::StretcherLog;

// Frame i holds (i, -i): every read shows where it came from.
std::vector<float> time_coded_samples(std::size_t frames) {
    std::vector<float> pcm(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        pcm[2 * i] = float(i);
        pcm[2 * i + 1] = -float(i);
    }
    return pcm;
}

TEST(FillFromPcm, ReadsSilenceOutsideTheAudio) {
    const auto pcm = time_coded_samples(4);
    // Eight whole frames plus one odd sample. Reading from -2 gives two silent frames, frames 0 to
    // 3, then two silent ones; the odd sample is no frame and keeps its 7.
    std::vector<float> dst(2 * 8 + 1, 7.0f);
    fill_from_pcm(pcm, -2, dst);
    EXPECT_EQ(dst, (std::vector<float>{0, 0, 0, 0, 0, -0.0f, 1, -1, 2, -2, 3, -3, 0, 0, 0, 0, 7.0f}));

    // At the numeric limits, adding an offset to the start could overflow. 4 is one past the last
    // frame, and four frames from -8 end at -5, still before the audio.
    const std::int64_t extremes[] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                     4, -8};
    for (std::int64_t first : extremes) {
        std::vector<float> silent(8, 7.0f);
        fill_from_pcm(pcm, first, silent);
        EXPECT_EQ(silent, std::vector<float>(8, 0.0f)) << first;
    }
    std::vector<float> one_sample = {7.0f};
    fill_from_pcm(pcm, 0, one_sample);
    EXPECT_EQ(one_sample[0], 7.0f);
}

TEST(ClipStretchRuntime, SizesItsInputForTheFastestRateOrTheLookahead) {
    StretcherLog log;
    // 8192 frames at the top rate of 4 make 32768, and the capacity is one more. A lookahead of
    // 50000 is larger, so it wins.
    EXPECT_EQ(ClipStretchRuntime(std::make_unique<FakeTimeStretcher>(log, 100), 8192).input_capacity_frames(), 32769u);
    EXPECT_EQ(ClipStretchRuntime(std::make_unique<FakeTimeStretcher>(log, 50000), 8192).input_capacity_frames(),
              50000u);
}

// The fraction of an input frame is carried, so a rate of 1.5 over blocks of 3
// frames consumes 4, 5, 4, 5 (4.5 on average); rates are clamped to 0.25..4,
// and the stretcher hears the clamped rate itself, free of that rounding.
TEST(ClipStretchRuntime, ConsumesRateTimesFramesCarryingTheFraction) {
    struct Case {
        double rate;
        std::size_t block;
        std::vector<std::size_t> consumed;
    };
    // At 0.25 over 3 frames the sum grows by 0.75: 0.75 gives 0, 1.5 gives 1, 1.25 gives 1, 1.0
    // gives 1 and leaves no carry, so the cycle restarts with 0.
    const Case cases[] = {{1.0, 64, {64, 64, 64}},       {1.5, 3, {4, 5, 4, 5}},  {0.1, 8, {2, 2, 2}},
                          {0.25, 3, {0, 1, 1, 1, 0}},    {9.0, 16, {64, 64}},      {4.0, 2, {8, 8}},
                          {1.0 / 3.0, 1, {0, 0, 1, 0, 0, 1}}};
    for (const Case& c : cases) {
        StretcherLog log;
        ClipStretchRuntime runtime(std::make_unique<FakeTimeStretcher>(log, 0), 256);
        const auto pcm = time_coded_samples(1000);
        std::vector<float> out(2 * c.block);
        std::int64_t position = 0;
        for (std::size_t expected : c.consumed) {
            std::size_t n = 0;
            DAW_EXPECT_NO_ALLOCATION(n = runtime.process_block_realtime(out, pcm, position, c.rate));
            EXPECT_EQ(n, expected) << "rate " << c.rate;
            EXPECT_EQ(log.rate, std::clamp(c.rate, 0.25, 4.0)) << "the stretcher is told the clamped rate";
            position += static_cast<std::int64_t>(n);
            ASSERT_GE(runtime.carry(), 0.0);
            ASSERT_LT(runtime.carry(), 1.0);
        }
    }
}

TEST(ClipStretchRuntime, FeedsTheStretcherFromTheReadPositionAndCapsTheBlock) {
    StretcherLog log;
    ClipStretchRuntime runtime(std::make_unique<FakeTimeStretcher>(log, 0), 4);
    const auto pcm = time_coded_samples(100);
    std::vector<float> out(2 * 10, -1.0f);
    EXPECT_EQ(runtime.process_block_realtime(out, pcm, 20, 1.0), 4u);
    EXPECT_EQ(log.output_frames[0], 4u); // capped at the largest block
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8), (std::vector<float>{20, -20, 21, -21, 22, -22, 23, -23}));
    EXPECT_EQ(out[8], -1.0f);

    // An output of one sample or none consumes nothing.
    std::vector<float> tiny(1);
    EXPECT_EQ(runtime.process_block_realtime(tiny, pcm, 0, 1.0), 0u);
    EXPECT_EQ(runtime.process_block_realtime({}, pcm, 0, 1.0), 0u);
    // Still the one call from above: outputs without a whole frame return before the stretcher is
    // reached.
    EXPECT_EQ(log.process_calls, 1u);

    runtime.process_block_realtime(std::span<float>(out).first(6), pcm, 0, 1.5); // 4.5 frames: carry 0.5
    EXPECT_EQ(runtime.carry(), 0.5);
    runtime.reset_realtime();
    EXPECT_EQ(runtime.carry(), 0.0);
    EXPECT_EQ(log.resets, 1u);
}

} // namespace
} // namespace daw::audio_graph
