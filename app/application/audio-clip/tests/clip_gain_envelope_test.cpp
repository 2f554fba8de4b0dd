#include "korvanel/audio_clip/clip_gain_envelope.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace korvanel::audio_clip {
namespace {

using clip_gain_envelope::envelope_frames_with_map;
using daw::transport::TempoMap;

// At 120 bpm and 48 kHz a beat is 24,000 samples; the clip starts at beat 2.
TEST(ClipGainEnvelope, PlacesPointsInFramesFromTheClipStart) {
    const TempoMap tempo = TempoMap::constant(120);
    const std::vector<project::AudioClipGainPoint> points = {
        {1.0, -6.0f},   // later in the input than the next point, earlier in time
        {0.5, 0.0f},
        {1.0, -12.0f},  // the same frame as the first: the later one wins
        {-3.0, 6.0f},   // before the clip: its first frame
    };
    const auto frames = envelope_frames_with_map(points, tempo, 48000, 48000, 2.0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].offset, 0u);
    EXPECT_FLOAT_EQ(frames[0].gain, std::pow(10.0f, 6.0f / 20.0f));
    EXPECT_EQ(frames[1].offset, 12000u);
    EXPECT_EQ(frames[1].gain, 1.0f) << "0 dB is exactly 10^0";
    EXPECT_EQ(frames[2].offset, 24000u);
    EXPECT_FLOAT_EQ(frames[2].gain, std::pow(10.0f, -12.0f / 20.0f));
}

TEST(ClipGainEnvelope, FollowsTheTempoMapAndFloorsAtTheClipStart) {
    const daw::transport::TempoPoint points[] = {{0, 120, daw::transport::TempoCurve::Step},
                                                 {4, 60, daw::transport::TempoCurve::Step}};
    const TempoMap tempo = TempoMap::from_points(points, 120);
    // Clip at beat 3 (72,000 samples): one beat at 120, then beats at 60 bpm.
    const std::vector<project::AudioClipGainPoint> envelope = {{2.0, 0.0f}, {-1.0, -INFINITY}};
    const auto frames = envelope_frames_with_map(envelope, tempo, 72000, 48000, 3.0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].offset, 0u);
    EXPECT_EQ(frames[0].gain, 0.0f) << "minus infinity dB is silence";
    EXPECT_EQ(frames[1].offset, 24000u + 48000u);

    // A clip start sample past the point's own sample floors at 0 instead of wrapping.
    const auto late = envelope_frames_with_map(envelope, tempo, 10'000'000, 48000, 3.0);
    EXPECT_EQ(late[0].offset, 0u);
}

} // namespace
} // namespace korvanel::audio_clip
