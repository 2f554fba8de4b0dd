/*
 * Pins down two building blocks of clip playback: a list of contiguous segments that maps
 * positions to a source, and the gain a clip has at each frame. The map tests check which error a
 * bad list gives and which segment a position falls in. The gain tests first fix gain_at with
 * values worked out by hand. The last test then takes gain_at as the reference for add_gained, so
 * it means something only while the earlier ones hold.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "daw/audio_graph/source_gain_shape.hpp"
#include "daw/audio_graph/source_time_map.hpp"

namespace daw::audio_graph {
namespace {

TEST(SourceTimeMap, ReportsTheFirstBrokenInvariant) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<SourceTimeSegment> segments;
        SourceTimeMapError expected;
    };
    // A segment reads start, end, source start, rate, with the end exclusive. A second segment
    // starting at 101 after an end of 100 leaves position 100 uncovered, and one starting at 99
    // covers position 99 twice; both count as not contiguous.
    const Case cases[] = {
        {"empty", {}, SourceTimeMapError::Empty},
        {"zero length", {{10, 10, 0, 1}}, SourceTimeMapError::EmptySegment},
        {"backwards", {{10, 5, 0, 1}}, SourceTimeMapError::EmptySegment},
        {"zero rate", {{0, 100, 0, 0}}, SourceTimeMapError::InvalidSourceMapping},
        {"negative rate", {{0, 100, 0, -1}}, SourceTimeMapError::InvalidSourceMapping},
        {"nan rate", {{0, 100, 0, nan}}, SourceTimeMapError::InvalidSourceMapping},
        {"infinite start", {{0, 100, inf, 1}}, SourceTimeMapError::InvalidSourceMapping},
        {"gap", {{0, 100, 0, 1}, {101, 200, 100, 1}}, SourceTimeMapError::NotContiguous},
        {"overlap", {{0, 100, 0, 1}, {99, 200, 100, 1}}, SourceTimeMapError::NotContiguous},
        // Segment checks run in order: the first segment's fault wins over a later gap.
        {"first fault wins", {{0, 100, 0, 0}, {150, 200, 0, 1}}, SourceTimeMapError::InvalidSourceMapping},
        {"empty before gap", {{0, 100, 0, 1}, {150, 150, 0, 1}}, SourceTimeMapError::EmptySegment},
    };
    for (const Case& c : cases) {
        auto map = SourceTimeMap::create(c.segments);
        // ASSERT ends the test here, so error() is never read from a map that was created.
        ASSERT_FALSE(map) << c.name;
        EXPECT_EQ(map.error(), c.expected) << c.name;
    }
}

TEST(SourceTimeMap, FindsTheSegmentOfAPosition) {
    // The map starts at 100 rather than 0, and its last segment holds the single position 300.
    const std::vector<SourceTimeSegment> segments = {{100, 200, 0, 1}, {200, 300, 100, 2}, {300, 301, 300, 0.5}};
    auto map = SourceTimeMap::create(segments);
    ASSERT_TRUE(map);
    EXPECT_EQ(std::vector<SourceTimeSegment>(map->segments().begin(), map->segments().end()), segments);
    EXPECT_EQ(map->start(), 100u);
    EXPECT_EQ(map->end(), 301u);
    // A boundary belongs to the later segment, so 200 gives 1 and 300 gives 2. Positions outside
    // the map go to the nearest end: 0 to the first segment, 5000 to the last.
    const std::pair<std::uint64_t, std::size_t> lookups[] = {{0, 0},   {100, 0}, {199, 0}, {200, 1},
                                                             {299, 1}, {300, 2}, {5000, 2}};
    // Compares addresses, so segment_for has to return a reference into the map's own segments; an
    // equal copy would fail.
    for (auto [position, index] : lookups) EXPECT_EQ(&map->segment_for(position), &map->segments()[index]) << position;
}

// A clip of ten frames whose end is exclusive: its last frame is 1009.
float g(const SourceGainShape& shape, std::uint64_t t) { return shape.gain_at(t, 1000, 1010); }

TEST(SourceGainShape, LinearFadesStartAndEndAtExactlyZero) {
    SourceGainShape shape;
    shape.gain = 2.0f;
    shape.fade_in_samples = 4;
    shape.fade_out_samples = 4;
    // Frame i has fade-in position i/4 and fade-out position (9 - i)/4, each capped at 1, times
    // the gain of 2. Frame 1 gives 0.25 * 2 = 0.5 and frame 6 gives 0.75 * 2 = 1.5.
    const float expected[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.0f, 1.5f, 1.0f, 0.5f, 0.0f};
    for (std::uint64_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(g(shape, 1000 + i), expected[i]) << i;
}

TEST(SourceGainShape, CurvesShapeTheFadePosition) {
    SourceGainShape shape;
    shape.fade_in_samples = 4;
    shape.fade_in_curve = SourceFadeCurve::EqualPower;
    shape.fade_out_samples = 4;
    shape.fade_out_curve = SourceFadeCurve::Exponential;
    // Frame 1002 is 2/4 into the fade-in, and equal power takes the sine of that share of a
    // quarter turn, about 0.707.
    EXPECT_FLOAT_EQ(g(shape, 1002), std::sin(0.5f * 1.5707964f));
    // Two frames before the last one the fade-out position is 2/4, which the exponential curve
    // squares to 0.25.
    EXPECT_FLOAT_EQ(g(shape, 1007), 0.5f * 0.5f);
    EXPECT_EQ(g(shape, 1009), 0.0f);
    EXPECT_EQ(g(shape, 1000), 0.0f);
}

TEST(SourceGainShape, EnvelopeInterpolatesAndHoldsItsEnds) {
    SourceGainShape shape;
    shape.envelope = {{10, 1.0f}, {110, 0.0f}};
    // Captures the shape by reference, so later changes to it show in the next call. The clip
    // starts at 0, which makes position and envelope offset the same number.
    auto at = [&](std::uint64_t offset) { return shape.gain_at(offset, 0, 1000); };
    EXPECT_EQ(at(0), 1.0f);  // held before the first point
    EXPECT_EQ(at(10), 1.0f);
    // Halfway between the points: (60 - 10) / (110 - 10) = 0.5 of the way from 1 to 0.
    EXPECT_FLOAT_EQ(at(60), 0.5f);
    EXPECT_EQ(at(110), 0.0f);
    EXPECT_EQ(at(999), 0.0f); // held after the last point

    // A single point has no neighbour to interpolate towards, so its value holds over the whole
    // clip.
    shape.envelope = {{50, 0.25f}};
    EXPECT_EQ(at(0), 0.25f);
    EXPECT_EQ(at(500), 0.25f);

    // Envelope, fade and clip gain multiply.
    shape.gain = 0.5f;
    shape.fade_in_samples = 2;
    EXPECT_FLOAT_EQ(at(1), 0.5f * 0.25f * 0.5f);
}

TEST(SourceGainShape, HasShapeOnlyWithEnvelopeOrFades) {
    SourceGainShape shape;
    EXPECT_FALSE(shape.has_shape());
    shape.fade_out_samples = 1;
    EXPECT_TRUE(shape.has_shape());
    // Cleared so that the envelope alone has to give the next answer.
    shape.fade_out_samples = 0;
    shape.envelope = {{0, 1.0f}};
    EXPECT_TRUE(shape.has_shape());
}

// Spans of one gain in place of a gain per frame must not change a sample:
// random shapes (fades longer or shorter than the clip, envelopes with points
// before, inside and after it, repeated offsets) over windows that start and
// end anywhere, compared with gain_at frame by frame.
TEST(SourceGainShape, SpanRenderingMatchesTheGainOfEveryFrame) {
    // The fixed seed repeats the same rounds on each run with the same standard library.
    std::mt19937 random(20240617);
    auto uniform = [&](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    };
    auto unit = [&] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random); };
    const SourceFadeCurve curves[] = {SourceFadeCurve::Linear, SourceFadeCurve::EqualPower,
                                      SourceFadeCurve::Exponential};
    float worst = 0.0f;
    for (int round = 0; round < 400; ++round) {
        const std::uint64_t clip_start = uniform(0, 5000);
        const std::uint64_t length = uniform(1, 3000);
        SourceGainShape shape;
        shape.gain = std::uniform_real_distribution<float>(0.0f, 4.0f)(random);
        // One clip in four has no fade-in; the others may fade for up to 200 frames more than the
        // clip lasts.
        shape.fade_in_samples = uniform(0, 3) == 0 ? 0 : uniform(1, length + 200);
        shape.fade_out_samples = uniform(0, 3) == 0 ? 0 : uniform(1, length + 200);
        shape.fade_in_curve = curves[uniform(0, 2)];
        shape.fade_out_curve = curves[uniform(0, 2)];
        for (std::uint64_t points = uniform(0, 6); points > 0; --points) {
            shape.envelope.push_back({uniform(0, length + 100), std::uniform_real_distribution<float>(0.0f, 2.0f)(random)});
        }
        std::ranges::sort(shape.envelope, {}, &GainEnvelopePoint::offset);
        // Runs after the sort and keeps the order: the second offset only drops to the first one's
        // value.
        if (shape.envelope.size() > 1 && uniform(0, 1) == 0) shape.envelope[1].offset = shape.envelope[0].offset;

        const std::uint64_t first = clip_start + uniform(0, length - 1);
        // Keeps the window inside the clip: with a clip of 100 to 110 and first at 107, one to
        // three frames are drawn.
        const std::uint64_t frames = uniform(1, clip_start + length - first);
        std::vector<float> in(2 * frames);
        std::vector<float> out(2 * frames);
        for (float& v : in) v = unit();
        // The output starts as noise, so overwriting it instead of adding to it would show.
        for (float& v : out) v = unit();
        std::vector<float> expected = out;
        for (std::uint64_t i = 0; i < frames; ++i) {
            const float g = shape.gain_at(first + i, clip_start, clip_start + length);
            expected[2 * i] += in[2 * i] * g;
            expected[2 * i + 1] += in[2 * i + 1] * g;
        }
        shape.add_gained(in, out, first, clip_start, clip_start + length);
        for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - expected[i]));
    }
    // Samples can reach a magnitude of 9 (1 + 1 * 4 * 2), where neighbouring floats lie about
    // 9.5e-7 apart, so the bound allows one rounding step there and not two.
    EXPECT_LE(worst, 1e-6f);
}

} // namespace
} // namespace daw::audio_graph
