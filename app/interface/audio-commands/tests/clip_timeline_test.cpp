// Where the clip commands place a clip and how long its fades are: the
// fallback tempo, clips that end before they start, crossfades against plain
// fades, and the gain shape of a shape update.

#include "korvanel/audio_commands/clip_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvanel::audio_commands {
namespace {

using project::FadeCurve;

// 120 bpm at 48 kHz: one beat is 24,000 frames.
ClipTimeline at_120(double start_beat, double length_beats) {
    // The empty list of tempo points makes the 120 bpm fallback apply: 60 / 120 * 48,000 = 24,000
    // frames a beat.
    return clip_timeline({start_beat, length_beats, 120.0f, {}}, 48'000);
}

TEST(ClipTimeline, StartAndLengthFollowTheTempoMap) {
    const ClipTimeline plain = at_120(2.0, 1.5);
    EXPECT_EQ(plain.start_sample, 48'000u);
    EXPECT_EQ(plain.length_samples, 36'000u);
    // 60 bpm from beat 4 on.
    const ClipTimeline mapped =
        clip_timeline({3.0, 2.0, 120.0f, {{0.0, 120.0, daw::transport::TempoCurve::Step}, {4.0, 60.0, daw::transport::TempoCurve::Step}}},
                      48'000);
    // The start lies before the tempo change, so its three beats take 24,000 frames each.
    EXPECT_EQ(mapped.start_sample, 72'000u);
    // The clip runs from beat 3 to beat 5 across the change: one beat at 120 bpm, then one at 60
    // bpm, which is twice as long. Taking the tempo at the start for the whole length would give
    // only 48,000.
    EXPECT_EQ(mapped.length_samples, 24'000u + 48'000u);
    // The length is unsigned, so a negative one has to end at 0 instead of wrapping round to a
    // huge count.
    for (double length : {0.0, -2.0}) {
        EXPECT_EQ(at_120(2.0, length).length_samples, 0u) << length;
    }
}

TEST(ClipTimeline, TheFallbackTempoIsAtLeastOneBpm) {
    // NaN is in the list because every ordered comparison with it is false, so a careless lower
    // bound could let it through.
    for (float bpm : {0.0f, 0.5f, -120.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const ClipTimeline timeline = clip_timeline({1.0, 1.0, bpm, {}}, 48'000);
        ASSERT_EQ(timeline.tempo_map.points().size(), 1u);
        EXPECT_EQ(timeline.tempo_map.points()[0].bpm, 1.0) << bpm;
        // At 1 bpm a beat lasts 60 seconds, so a clip on beat 1 starts at 48,000 * 60 = 2,880,000.
        EXPECT_EQ(timeline.start_sample, 48'000u * 60u) << bpm;
    }
    EXPECT_EQ(clip_timeline({0.0, 1.0, 90.0f, {}}, 48'000).tempo_map.points()[0].bpm, 90.0);
}

TEST(ClipTimeline, CrossfadesCoverAtMostTheClipAndWinOverFades) {
    const ClipTimeline clip = at_120(1.0, 2.0); // 48,000 frames
    struct Case {
        const char* name;
        ClipFadeArguments arguments;
        ClipFades expected;
    };
    // Beats become frames at 24,000 each, so 0.5 gives 12,000 and 0.25 gives 6,000, while 9 beats
    // would be 216,000 and stop at the clip's 48,000. A negative crossfade still counts as given:
    // its length is 0, but its curve is equal power and not the linear default.
    const Case cases[] = {
        {"nothing given", {}, {0, 0, FadeCurve::Linear, FadeCurve::Linear}},
        {"plain fades with their curves",
         {.fade_in_samples = 100, .fade_out_samples = 200, .fade_out_curve = FadeCurve::Exponential},
         {100, 200, FadeCurve::Linear, FadeCurve::Exponential}},
        {"crossfades win, equal power by default",
         {.fade_in_samples = 100, .fade_out_samples = 200, .fade_in_curve = FadeCurve::Exponential,
          .crossfade_in_beats = 0.5, .crossfade_out_beats = 0.25},
         {12'000, 6'000, FadeCurve::EqualPower, FadeCurve::EqualPower}},
        {"crossfades with their own curves",
         {.crossfade_in_beats = 1.0, .crossfade_out_beats = 1.0, .crossfade_in_curve = FadeCurve::Linear,
          .crossfade_out_curve = FadeCurve::Exponential},
         {24'000, 24'000, FadeCurve::Linear, FadeCurve::Exponential}},
        {"longer than the clip, or not a number: the whole clip",
         {.crossfade_in_beats = 9.0, .crossfade_out_beats = std::numeric_limits<double>::quiet_NaN()},
         {48'000, 48'000, FadeCurve::EqualPower, FadeCurve::EqualPower}},
        {"negative: none", {.crossfade_in_beats = -1.0, .crossfade_out_beats = -1.0},
         {0, 0, FadeCurve::EqualPower, FadeCurve::EqualPower}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipFades fades = clip_fades(c.arguments, clip);
        EXPECT_EQ(fades.fade_in_samples, c.expected.fade_in_samples);
        EXPECT_EQ(fades.fade_out_samples, c.expected.fade_out_samples);
        EXPECT_EQ(fades.fade_in_curve, c.expected.fade_in_curve);
        EXPECT_EQ(fades.fade_out_curve, c.expected.fade_out_curve);
    }
}

TEST(ClipTimeline, AShapeUpdateAtZeroDecibelsIsExactlyUnityAndItsFadesStayInTheClip) {
    UpdateAudioClipShapeInput input;
    input.gain_db = 0.0f;
    // Far more than the clip's 48,000 frames, so it must come back cut to the clip, while the 10
    // frames of the fade-out pass unchanged.
    input.fades.fade_in_samples = 1'000'000;
    input.fades.fade_out_curve = FadeCurve::EqualPower;
    input.fades.fade_out_samples = 10;
    input.gain_envelope = std::vector<project::AudioClipGainPoint>{{0.5, -6.0f}};
    const ClipTimeline clip = at_120(1.0, 2.0);
    const auto shape = clip_gain_shape(input, clip);
    // Compared exactly, since 0 dB has to leave the samples untouched and not merely close to it.
    EXPECT_EQ(shape.gain, 1.0f);
    EXPECT_EQ(shape.fade_in_samples, 48'000u);
    EXPECT_EQ(shape.fade_out_samples, 10u);
    EXPECT_EQ(shape.fade_out_curve, daw::audio_graph::SourceFadeCurve::EqualPower);
    ASSERT_EQ(shape.envelope.size(), 1u);
    // The offset counts from the clip's own start: half a beat is 12,000 frames, although the clip
    // itself begins at frame 24,000.
    EXPECT_EQ(shape.envelope[0].offset, 12'000u);
    EXPECT_NEAR(shape.envelope[0].gain, std::pow(10.0f, -6.0f / 20.0f), 1e-6f);

    // Only the gain changes, so the second result shows the decibel conversion: 10^(-6/20) is
    // about 0.501187.
    input.gain_db = -6.0f;
    EXPECT_NEAR(clip_gain_shape(input, clip).gain, 0.501187f, 1e-6f);
}

} // namespace
} // namespace korvanel::audio_commands
