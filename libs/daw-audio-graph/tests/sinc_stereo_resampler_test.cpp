#include "daw/audio_graph/sinc_stereo_resampler.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "daw/testing/allocation_trap.hpp"

namespace daw::audio_graph {
namespace {

// The streaming converter delays by half its filter: output frame j lies at
// input frame j / ratio - 64.
constexpr double kDelayInputFrames = kSincTaps / 2;

double sine_at(double frame, double frequency, double rate) {
    return 0.5 * std::sin(2 * std::numbers::pi * frequency * frame / rate);
}

struct StreamCase {
    std::uint32_t input_rate, output_rate;
    std::size_t chunk;
};

// Streams a 1 kHz sine chunk by chunk, each chunk fed exactly the input the
// converter asks for; the output must be the same sine at the output rate with
// no seam at chunk borders and no drift over the run.
TEST(SincStereoResampler, StreamsASineSeamlesslyAtTheRatio) {
    for (const StreamCase& c : {StreamCase{44100, 48000, 512}, StreamCase{48000, 44100, 128},
                                StreamCase{48000, 48000, 4096}, StreamCase{96000, 48000, 333}}) {
        auto made = SincStereoResampler::create(c.input_rate, c.output_rate);
        ASSERT_TRUE(made) << made.error();
        SincStereoResampler& resampler = *made;
        ASSERT_TRUE(resampler.set_chunk_frames_realtime(c.chunk));
        const double ratio = double(c.output_rate) / c.input_rate;
        std::size_t fed = 0;
        std::size_t produced = 0;
        double worst = 0;
        for (int chunk = 0; chunk < 200; ++chunk) {
            const std::size_t need = resampler.input_frames_next();
            ASSERT_LE(need, resampler.input_capacity_frames());
            for (std::size_t i = 0; i < need; ++i) {
                resampler.input_left()[i] = static_cast<float>(sine_at(double(fed + i), 1000, c.input_rate));
                resampler.input_right()[i] = -resampler.input_left()[i];
            }
            std::size_t out = 0;
            DAW_EXPECT_NO_ALLOCATION(out = resampler.process_chunk_realtime(need));
            ASSERT_EQ(out, c.chunk);
            fed += need;
            for (std::size_t j = 0; j < out; ++j) {
                const double at = double(produced + j) / ratio - kDelayInputFrames;
                if (at < kDelayInputFrames) continue; // the filter is still filling
                const double ideal = sine_at(at, 1000, c.input_rate);
                worst = std::max(worst, std::abs(resampler.output_left()[j] - ideal));
                ASSERT_EQ(resampler.output_right()[j], -resampler.output_left()[j]);
            }
            produced += out;
        }
        // -80 dB of the sine's amplitude, at every frame.
        EXPECT_LT(worst, 0.5e-4) << c.input_rate << " -> " << c.output_rate;
        // Input consumed tracks the ratio to within the filter's look-ahead.
        EXPECT_NEAR(double(fed), double(produced) / ratio, kDelayInputFrames + 2);
    }
}

// A ring more than half full turns the ratio down so each chunk eats more input,
// by at most half a percent, approached with a one-pole factor of 0.05.
TEST(SincStereoResampler, SteersTowardAHalfFullRingWithinHalfAPercent) {
    auto made = SincStereoResampler::create(44100, 48000);
    ASSERT_TRUE(made);
    SincStereoResampler& resampler = *made;
    ASSERT_TRUE(resampler.set_chunk_frames_realtime(256));
    const double base = 48000.0 / 44100.0;
    const std::size_t steady = resampler.input_frames_next();

    resampler.steer_toward_half_full_realtime(1.0);
    EXPECT_DOUBLE_EQ(resampler.smoothed_ratio(), 1.0 + 0.05 * (0.995 - 1.0));
    EXPECT_DOUBLE_EQ(resampler.target_ratio(), base * resampler.smoothed_ratio());
    EXPECT_DOUBLE_EQ(resampler.current_ratio(), base); // reached over the next chunk

    double consumed = 0;
    double expected = 0;
    for (int block = 0; block < 400; ++block) {
        resampler.steer_toward_half_full_realtime(1.0);
        const double from = resampler.current_ratio();
        const double to = resampler.target_ratio();
        for (int j = 0; j < 256; ++j) expected += 1.0 / (from + (to - from) * (j + 1) / 256.0);
        const std::size_t need = resampler.input_frames_next();
        consumed += double(need);
        ASSERT_EQ(resampler.process_chunk_realtime(need), 256u);
    }
    EXPECT_NEAR(resampler.smoothed_ratio(), 0.995, 1e-6);
    EXPECT_GT(resampler.input_frames_next(), steady);
    EXPECT_NEAR(consumed, expected, kDelayInputFrames + 2);

    // An empty ring turns it the other way, never past +0.5 %.
    for (int block = 0; block < 400; ++block) resampler.steer_toward_half_full_realtime(0.0);
    EXPECT_NEAR(resampler.smoothed_ratio(), 1.005, 1e-6);
}

TEST(SincStereoResampler, RefusesBadChunksRatesAndInputCounts) {
    EXPECT_FALSE(SincStereoResampler::create(0, 48000));
    EXPECT_FALSE(SincStereoResampler::create(48000, 0));
    auto made = SincStereoResampler::create(48000, 44100);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->chunk_frames(), 4096u);
    EXPECT_FALSE(made->set_chunk_frames_realtime(4097));
    EXPECT_FALSE(made->set_chunk_frames_realtime(0));
    EXPECT_EQ(made->chunk_frames(), 4096u);
    ASSERT_TRUE(made->set_chunk_frames_realtime(64));
    EXPECT_EQ(made->process_chunk_realtime(made->input_frames_next() + 1), 0u);
    EXPECT_EQ(made->process_chunk_realtime(made->input_frames_next()), 64u);
}

} // namespace
} // namespace daw::audio_graph
