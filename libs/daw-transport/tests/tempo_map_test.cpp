/*
 * Checks the tempo map, which stores normalized tempo points and converts between beats, seconds
 * and samples across steps and linear ramps. Raw points are first filtered, sorted and anchored at
 * beat 0; the conversions then find the segment holding the input and work from that segment's
 * start time. Expected values come from hand-worked ramps and from a numeric integration that uses
 * only the tempo lookup. Other tests cover unusable and huge inputs, cutting ramps into smaller
 * pieces, very slow tempos, allocation and a map emptied by a move.
 */
#include "daw/transport/tempo_map.hpp"

#include "daw/testing/non_finite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace daw::transport {
namespace {

using daw::testing::kNaN;
using daw::testing::kInf;
constexpr TempoCurve kStep = TempoCurve::Step;
constexpr TempoCurve kLinear = TempoCurve::Linear;

// Prints a list of points for a failure message; a point with no curve named is a step.
std::string describe(const std::vector<TempoPoint>& points) {
    std::ostringstream text;
    for (const TempoPoint& p : points) {
        text << "{" << p.beat << ", " << p.bpm << (p.curve == kLinear ? ", linear} " : "} ");
    }
    return text.str();
}

// One input list with its fallback tempo, and the exact points that must remain.
struct NormalizeCase {
    const char* name;
    std::vector<TempoPoint> input;
    double fallback;
    std::vector<TempoPoint> expected;
};

TEST(TempoMapTest, NormalizationKeepsOnlyUsablePointsInBeatOrder) {
    // The fallback counts only when no point is usable; the odd value 77 stands in rows where it
    // must not show up in the result. Otherwise the first usable tempo is copied to beat 0, as a
    // step even if the point is linear, so that the tempo stays flat until that point. Dropping
    // comes first: in the row with 1e39 and 1e-46, the tempo at beat 0 comes from the point at
    // beat 8.
    const std::vector<NormalizeCase> cases = {
        {"empty, fallback 0", {}, 0.0, {{0, 120, kStep}}},
        {"empty, fallback NaN", {}, kNaN, {{0, 120, kStep}}},
        {"empty, fallback -5", {}, -5.0, {{0, 120, kStep}}},
        {"empty, fallback 90", {}, 90.0, {{0, 90, kStep}}},
        {"late first point is copied to beat 0", {{4, 140, kStep}}, 77.0, {{0, 140, kStep}, {4, 140, kStep}}},
        {"a late linear point gives a step at 0", {{4, 140, kLinear}}, 77.0, {{0, 140, kStep}, {4, 140, kLinear}}},
        {"the last point on one beat wins", {{2, 100, kStep}, {2, 150, kLinear}}, 77.0,
         {{0, 150, kStep}, {2, 150, kLinear}}},
        {"unusable beats and tempos are dropped", {{1, 0, kStep}, {-1, 100, kStep}, {kNaN, 100, kStep}, {3, kInf, kStep}},
         90.0, {{0, 90, kStep}}},
        {"stable sort by beat", {{4, 100, kLinear}, {1, 90, kStep}, {4, 130, kStep}, {0, 60, kLinear}}, 77.0,
         {{0, 60, kLinear}, {1, 90, kStep}, {4, 130, kStep}}},
        // Tempos that no 32-bit float holds as a positive normal value would
        // reach plug-ins as inf or 0.
        {"tempos beyond 32-bit floats are dropped", {{0, 1e39, kStep}, {4, 1e-46, kStep}, {8, 100, kStep}}, 77.0,
         {{0, 100, kStep}, {8, 100, kStep}}},
        {"subnormal 32-bit tempos are dropped", {{0, 1e-40, kStep}}, 90.0, {{0, 90, kStep}}},
        {"the largest 32-bit tempo is kept", {{0, std::numeric_limits<float>::max(), kStep}}, 90.0,
         {{0, std::numeric_limits<float>::max(), kStep}}},
        {"a fallback beyond 32-bit floats gives 120", {}, 1e39, {{0, 120, kStep}}},
        {"a fallback that rounds to 0 gives 120", {}, 1e-46, {{0, 120, kStep}}},
    };
    for (const NormalizeCase& c : cases) {
        // The same input goes through the free function and through the map factory, so the two
        // cannot drift apart.
        const std::vector<TempoPoint> got = normalize_tempo_points(c.input, c.fallback);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << describe(got);
        const TempoMap map = TempoMap::from_points(c.input, c.fallback);
        EXPECT_EQ(std::vector<TempoPoint>(map.points().begin(), map.points().end()), c.expected) << c.name;
    }
}

// -0.0 == 0.0 is true, so comparing the beats would not notice a negative zero; the sign bit has
// to be read. Two points with the linear curve kept show that the point served as the one at beat
// 0 and that no step copy was put before it.
TEST(TempoMapTest, NegativeZeroBeatBecomesZero) {
    const TempoMap map = TempoMap::from_points(std::vector<TempoPoint>{{-0.0, 100, kLinear}, {2, 50, kStep}}, 120);
    ASSERT_EQ(map.points().size(), 2u);
    EXPECT_FALSE(std::signbit(map.points()[0].beat));
    EXPECT_EQ(map.points()[0].curve, kLinear);
}

TEST(TempoMapTest, ConstantTempoConverts) {
    const TempoMap map = TempoMap::constant(120);
    EXPECT_DOUBLE_EQ(map.beats_to_seconds(1), 0.5);
    EXPECT_DOUBLE_EQ(map.seconds_to_beats(0.5), 1);
    EXPECT_EQ(map.beats_to_samples(48000, 1), 24000u);
    EXPECT_DOUBLE_EQ(map.samples_to_beats(24000, 48000), 1);
    // An unusable constant tempo becomes 120, as an unusable fallback does.
    EXPECT_EQ(TempoMap::constant(-3).points()[0].bpm, 120);
    EXPECT_EQ(TempoMap(), TempoMap::constant(120));
}

TEST(TempoMapTest, LinearRampIsIntegratedExactly) {
    const TempoMap map = TempoMap::from_points(std::vector<TempoPoint>{{0, 60, kLinear}, {4, 120, kStep}}, 120);
    // The tempo climbs 60 bpm over 4 beats, a slope of 15 bpm per beat. Integrating 60 / bpm over
    // the beats gives (60 / slope) * ln(end / start), here 4 * ln 2 seconds. Treating the ramp as
    // its average of 90 bpm would give 2.667 seconds instead.
    const double ramp_seconds = (60.0 / 15.0) * std::log(2.0);
    EXPECT_NEAR(map.point_seconds()[1], ramp_seconds, 1e-12);
    EXPECT_NEAR(ramp_seconds, 2.7726, 1e-4);
    // The tempo is linear in beats, not in seconds, so beat 2 of 4 is exactly halfway: 60 + 15 *
    // 2.
    EXPECT_DOUBLE_EQ(map.bpm_at_beat(2), 90);
    EXPECT_DOUBLE_EQ(map.bpm_at_beat(10), 120);
    EXPECT_NEAR(map.seconds_to_beats(map.beats_to_seconds(3)), 3, 1e-12);
    // Beyond the last point its tempo holds for ever.
    EXPECT_NEAR(map.beats_to_seconds(6), ramp_seconds + 1.0, 1e-12);
}

// Simpson's rule over 60 / bpm(beat), segment by segment between the map's points
// where the tempo is smooth: an independent account of the time a beat range
// takes, against which the closed forms must agree.
double integrated_seconds(const TempoMap& map, double beats) {
    std::vector<double> edges;
    for (const TempoPoint& p : map.points()) {
        // Only points strictly before the target start a segment, and the target closes the last
        // one. For beat 0 this leaves a single edge, no segment and a total of 0.
        if (p.beat < beats) edges.push_back(p.beat);
    }
    edges.push_back(beats);
    double total = 0;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        // Simpson's rule needs an even number of steps; its weights then run 1, 4, 2, 4 and so on
        // to 4, 1.
        const int steps = 2000;
        const double a = edges[e];
        const double h = (edges[e + 1] - a) / steps;
        double sum = 0;
        for (int i = 0; i <= steps; ++i) {
            const double weight = (i == 0 || i == steps) ? 1 : (i % 2 == 1 ? 4 : 2);
            // The end of a segment is evaluated just inside it, before the next point takes over.
            const double x = i == steps ? std::nextafter(edges[e + 1], a) : a + i * h;
            // 60 / bpm is the seconds one beat takes at that spot, so the weighted sum times h / 3
            // is the segment's time in seconds.
            sum += weight * 60.0 / map.bpm_at_beat(x);
        }
        total += sum * h / 3;
    }
    return total;
}

TEST(TempoMapTest, MixedMapAgreesWithNumericIntegrationAndInvertsExactly) {
    // The points cover each kind of segment: falling and rising ramps, steps, a linear point
    // leading to the same tempo (9 to 9.5), where the slope is 0 and the logarithm form would
    // divide by it, and a linear last point with nothing to ramp to.
    const TempoMap map = TempoMap::from_points(
        std::vector<TempoPoint>{{0, 90, kLinear}, {3, 180, kStep}, {5, 140, kLinear}, {9, 70, kLinear}, {9.5, 70, kStep},
                                {12, 200, kLinear}},
        120);
    // Beat 0 gives 0 seconds, so the start value has to lie below 0 for the strict comparison to
    // hold on the first pass.
    double previous = -1;
    for (double beat = 0; beat < 16; beat += 0.37) {
        const double seconds = map.beats_to_seconds(beat);
        EXPECT_NEAR(seconds, integrated_seconds(map, beat), 1e-9) << "beat " << beat;
        EXPECT_GT(seconds, previous) << "beat " << beat;
        previous = seconds;
        if (beat > 0) {
            EXPECT_NEAR(map.seconds_to_beats(seconds), beat, 1e-9) << "beat " << beat;
        }
        // Going through a whole sample loses up to half a sample. At 200 bpm a sample is about
        // 7e-5 beats, so the error stays near 3.5e-5, which needs a wider tolerance than the round
        // trip through seconds.
        const std::uint64_t sample = map.beats_to_samples(48000, beat);
        EXPECT_NEAR(map.samples_to_beats(sample, 48000), beat, 1e-4) << "beat " << beat;
    }
}

// Four beats at 120 bpm take 2 seconds, so second 2 is exactly beat 4, and one more second at 60
// bpm adds one beat. The double just below 4 still has the old tempo, so a lookup must treat the
// segment's start as inside and its end as outside.
TEST(TempoMapTest, ValueOnAPointBelongsToTheSegmentStartingThere) {
    const TempoMap map = TempoMap::from_points(std::vector<TempoPoint>{{0, 120, kStep}, {4, 60, kStep}}, 120);
    EXPECT_EQ(map.bpm_at_beat(4), 60);
    EXPECT_EQ(map.bpm_at_beat(std::nextafter(4.0, 0.0)), 120);
    EXPECT_DOUBLE_EQ(map.seconds_to_beats(2), 4);
    EXPECT_DOUBLE_EQ(map.seconds_to_beats(3), 5);
}

TEST(TempoMapTest, RampTempoOutsideItsRange) {
    // The slope is 15 bpm per beat, so two beats before the start read 60 - 30 = 30 bpm.
    const TempoMap map = TempoMap::from_points(std::vector<TempoPoint>{{0, 60, kLinear}, {4, 120, kStep}}, 120);
    EXPECT_DOUBLE_EQ(map.bpm_at_beat(kNaN), 120); // NaN counts as the ramp's end
    EXPECT_DOUBLE_EQ(map.bpm_at_beat(-2), 30);    // extended backwards, no lower cap
}

TEST(TempoMapTest, UnusableInputsConvertToZero) {
    const TempoMap constant = TempoMap::constant(120);
    const TempoMap ramped = TempoMap::from_points(std::vector<TempoPoint>{{0, 60, kLinear}, {4, 120, kStep}}, 120);
    // A constant map and a map with a ramp are both tried, so that the two kinds give the same
    // answers for unusable input.
    for (const TempoMap* map : {&constant, &ramped}) {
        // Infinity counts as unusable for seconds and beats and gives 0, unlike in the conversion
        // to samples.
        for (double x : {-1.0, 0.0, kNaN, kInf, -kInf}) {
            EXPECT_EQ(map->beats_to_seconds(x), 0) << x;
            EXPECT_EQ(map->seconds_to_beats(x), 0) << x;
        }
        // Past every sample lies the last one, not the start (see below).
        for (double x : {-1.0, 0.0, kNaN, -kInf}) EXPECT_EQ(map->beats_to_samples(48000, x), 0u) << x;
        // A rate of 0 gives 0 in both directions; the second conversion would otherwise divide by
        // it.
        EXPECT_EQ(map->beats_to_samples(0, 4), 0u);
        EXPECT_EQ(map->samples_to_beats(48000, 0), 0);
    }
}

TEST(TempoMapTest, SamplePositionsRoundHalfAwayFromZeroAndSaturate) {
    // At 60 bpm and a rate of 1, beats, seconds and samples are the same number, so the table
    // shows the rounding alone.
    const TempoMap one_beat_per_second = TempoMap::constant(60);
    struct Case {
        double beats;
        std::uint64_t sample;
    };
    // 2.4999999999999996 and 0.49999999999999994 are the doubles just below a half and must round
    // down. Adding 0.5 and cutting off the fraction would fail on the second: the sum rounds to
    // 1.0 in a double and would give sample 1.
    const Case cases[] = {
        {0.5, 1},
        {1.5, 2},
        {2.5, 3},
        {2.4999999999999996, 2},
        {0.49999999999999994, 0},
        {1e300, std::numeric_limits<std::uint64_t>::max()}, // finite but too far
    };
    for (const Case& c : cases) {
        EXPECT_EQ(one_beat_per_second.beats_to_samples(1, c.beats), c.sample) << c.beats;
    }
    // The ramped path rounds the same way.
    const TempoMap ramped = TempoMap::from_points(std::vector<TempoPoint>{{0, 60, kStep}, {100, 120, kStep}}, 120);
    // Beat 2.5 lies long before the second point, so it is 2.5 seconds at 60 bpm and rounds up to
    // sample 3.
    EXPECT_EQ(ramped.beats_to_samples(1, 2.5), 3u);
    // A beat far past the map, whose seconds or samples overflow a double, and
    // infinity itself lie past the last sample on both paths, at any rate.
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    for (const TempoMap* map : {&one_beat_per_second, &ramped}) {
        // The product of seconds and rate can go beyond any 64-bit integer, or to infinity.
        // Converting such a double to an integer is undefined in C++, so the limit must be applied
        // before the cast.
        for (const std::uint32_t rate : {1u, 48'000u, 4'294'967'295u}) {
            for (const double beats : {1e300, 1e308, std::numeric_limits<double>::max(), kInf}) {
                EXPECT_EQ(map->beats_to_samples(rate, beats), kLast) << rate << " " << beats;
            }
        }
    }
}

TEST(TempoMapTest, RampSubdivisionListsInteriorCuts) {
    const TempoMap ramp = TempoMap::from_points(std::vector<TempoPoint>{{0, 60, kLinear}, {4, 120, kStep}}, 120);
    const TempoMap two_ramps = TempoMap::from_points(
        std::vector<TempoPoint>{{0, 60, kLinear}, {2, 120, kStep}, {3, 120, kLinear}, {4, 60, kStep}}, 120);
    const TempoMap steps = TempoMap::from_points(std::vector<TempoPoint>{{0, 60, kStep}, {4, 120, kStep}}, 120);
    const TempoMap flat_linear = TempoMap::from_points(std::vector<TempoPoint>{{0, 60, kLinear}, {4, 60, kStep}}, 120);
    struct Case {
        const char* name;
        const TempoMap* map;
        double start, end, step;
        std::vector<double> expected;
    };
    // A ramp is split into equal parts no longer than the step: 4 beats with a step of 1.5 need
    // three parts of 4/3. Cuts are counted from the ramp's start and not from the range's, so a
    // range from 1.5 still gives 2 and 3. Ramp ends and range ends are not listed, and so beats 2
    // and 3 are missing from the row with two ramps.
    const std::vector<Case> cases = {
        {"step 1 over the whole ramp", &ramp, 0, 4, 1, {1, 2, 3}},
        {"a later range start", &ramp, 1.5, 4, 1, {2, 3}},
        {"cuts on the range ends are left out", &ramp, 1, 3, 1, {2}},
        {"a step that does not divide the ramp", &ramp, 0, 4, 1.5, {4.0 / 3, 8.0 / 3}},
        {"a step as long as the ramp", &ramp, 0, 4, 4, {}},
        {"a step longer than the ramp", &ramp, 0, 4, 10, {}},
        {"range past the ramp", &ramp, 0, 100, 1, {1, 2, 3}},
        {"empty range", &ramp, 2, 2, 1, {}},
        {"reversed range", &ramp, 4, 0, 1, {}},
        {"zero step", &ramp, 0, 4, 0, {}},
        {"NaN step", &ramp, 0, 4, kNaN, {}},
        {"ramps in map order", &two_ramps, 0, 4, 0.5, {0.5, 1, 1.5, 3.5}},
        {"step segments contribute nothing", &steps, 0, 4, 1, {}},
        {"a linear point to the same tempo is no ramp", &flat_linear, 0, 4, 1, {}},
    };
    for (const Case& c : cases) {
        // The leading -7 shows that the call appends to the caller's list and leaves what was
        // there.
        std::vector<double> out = {-7};
        c.map->push_ramp_subdivision_beats(out, c.start, c.end, c.step);
        std::vector<double> expected = {-7};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        ASSERT_EQ(out.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]) << c.name << " #" << i;
    }
}

TEST(TempoMapTest, SubdivisionOfAVeryLongRampCostsOnlyTheRequestedRange) {
    // 4e15 cuts over the whole ramp; only those in the range are visited.
    const TempoMap map = TempoMap::from_points(std::vector<TempoPoint>{{0, 60, kLinear}, {1e15, 120, kStep}}, 120);
    std::vector<double> out;
    // The range ends are left out, so 0 and 1 do not appear among the cuts.
    map.push_ramp_subdivision_beats(out, 0, 1, 0.25);
    EXPECT_EQ(out, (std::vector<double>{0.25, 0.5, 0.75}));
    out.clear();
    // Near 5e14 neighbouring doubles are 1/16 apart, so the quarter-beat cuts are still exact and
    // can be compared with ==. About 2e15 cuts come before this range, so the walk has to start
    // from a computed index and not from the ramp's start.
    map.push_ramp_subdivision_beats(out, 5e14, 5e14 + 0.6, 0.25);
    EXPECT_EQ(out, (std::vector<double>{5e14 + 0.25, 5e14 + 0.5}));
}

TEST(TempoMapTest, DegenerateRampsStayFinite) {
    // A ramp over an enormous span to a barely different tempo has a slope so
    // small that its closed forms overflow; it holds its start tempo instead.
    const TempoMap map =
        TempoMap::from_points(std::vector<TempoPoint>{{0, 100, kLinear}, {1e300, 100.0000001, kStep}}, 120);
    // The times run from almost nothing to 1e300 seconds, which at 100 bpm is about 1.7e300 beats,
    // past the end of the ramp but still within a double.
    for (double seconds : {1e-300, 1.0, 1e6, 1e300}) {
        const double beats = map.seconds_to_beats(seconds);
        EXPECT_TRUE(std::isfinite(beats)) << seconds;
        EXPECT_GT(beats, 0) << seconds;
    }
    EXPECT_TRUE(std::isfinite(map.point_seconds()[1]));
    // A true ramp would read about 100.00000005 in the middle, which this comparison would reject,
    // so the start tempo has to be held exactly.
    EXPECT_DOUBLE_EQ(map.bpm_at_beat(5e299), 100);
    EXPECT_DOUBLE_EQ(map.samples_to_beats(48000, 48000), 100.0 / 60.0);
}

// Ramps toward (and away from) the slowest tempo a map keeps: the closed forms
// must not cancel into an infinite time, so every conversion stays finite and
// never runs backwards, right up to the ramp's end and past it.
TEST(TempoMapTest, RampsTowardTheSlowestTempoConvertFinitelyAndMonotonically) {
    // The limits are the smallest normal and the largest 32-bit float, since normalization drops
    // tempos outside that range.
    const double slowest = std::numeric_limits<float>::min();
    const double fastest = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        std::vector<TempoPoint> points;
    };
    // Time on a ramp grows with the logarithm of the tempo ratio divided by the slope, and the
    // speed near a tiny end tempo changes enormously within the last few doubles before the point.
    // The rows vary the length, the direction and the place of such ramps, and most put a normal
    // tempo after them to check the way out.
    const std::vector<Case> cases = {
        {"1000 to 1e-14 bpm over four beats", {{0, 1000, kLinear}, {4, 1e-14, kStep}, {6, 120, kStep}}},
        {"to the slowest tempo over three beats", {{0, 1000, kLinear}, {3, slowest, kStep}, {5, 90, kStep}}},
        {"down to the slowest and back up", {{0, 120, kLinear}, {1, slowest, kLinear}, {2, 120, kStep}}},
        {"from the fastest to the slowest", {{0, fastest, kLinear}, {4, slowest, kStep}, {4.5, 60, kStep}}},
        {"a short steep ramp", {{0, 1000, kLinear}, {1e-3, 1e-14, kStep}, {1, 120, kStep}}},
        {"a late ramp held at its end", {{0, 120, kStep}, {8, 240, kLinear}, {10, 2 * slowest, kStep}}},
    };
    for (const Case& c : cases) {
        const TempoMap map = TempoMap::from_points(c.points, 120);
        SCOPED_TRACE(c.name);
        for (double s : map.point_seconds()) EXPECT_TRUE(std::isfinite(s)) << s;

        // A grid over the whole map plus the last few representable beats before every point.
        std::vector<double> beats;
        // Two beats past the last point bring the held final tempo into the grid as well.
        const double last = map.points().back().beat + 2;
        for (int i = 0; i <= 400; ++i) beats.push_back(last * i / 400);
        for (const TempoPoint& p : map.points()) {
            double b = p.beat;
            // Each pass steps to the next lower double and stores it, up to eight per point; the
            // test on b stops at beat 0, so nothing negative is added.
            for (int i = 0; i < 8 && b > 0; ++i) beats.push_back(b = std::nextafter(b, 0.0));
            beats.push_back(std::nextafter(p.beat, kInf));
        }
        // The beats near the points were added after the grid, and the order checks below mean
        // something only if the beats rise.
        std::sort(beats.begin(), beats.end());

        double previous_seconds = 0;
        double previous_back = 0;
        std::uint64_t previous_sample = 0;
        for (double beat : beats) {
            const double bpm = map.bpm_at_beat(beat);
            EXPECT_TRUE(bpm > 0 && std::isfinite(bpm)) << "beat " << beat << ": " << bpm << " bpm";
            const double seconds = map.beats_to_seconds(beat);
            ASSERT_TRUE(std::isfinite(seconds)) << "beat " << beat;
            // Equality is allowed, because beats one double apart can come out as the same time or
            // the same sample.
            EXPECT_GE(seconds, previous_seconds) << "beat " << beat;
            const std::uint64_t sample = map.beats_to_samples(48000, beat);
            EXPECT_GE(sample, previous_sample) << "beat " << beat;
            // Past a near-zero tempo the seconds outgrow their precision, so the
            // way back is only required to stay finite and in order.
            const double back = map.seconds_to_beats(seconds);
            ASSERT_TRUE(std::isfinite(back)) << "beat " << beat;
            EXPECT_GE(back, previous_back) << "beat " << beat;
            previous_seconds = seconds;
            previous_sample = sample;
            previous_back = back;
        }

        double previous_beat = 0;
        // This pass steps evenly through time and not through beats. Where the tempo is close to
        // 0, a tiny stretch of beats fills most of the time, so these steps land on places the
        // beat grid passes over.
        const double end_seconds = map.point_seconds().back() + 1;
        for (int i = 0; i <= 400; ++i) {
            const double beat = map.seconds_to_beats(end_seconds * i / 400);
            ASSERT_TRUE(std::isfinite(beat)) << "second " << end_seconds * i / 400;
            EXPECT_GE(beat, previous_beat) << "second " << end_seconds * i / 400;
            previous_beat = beat;
        }
    }
}

TEST(TempoMapTest, LookupsDoNotAllocate) {
    const TempoMap map = TempoMap::from_points(
        std::vector<TempoPoint>{{0, 90, kLinear}, {3, 180, kStep}, {5, 140, kLinear}, {9, 70, kStep}}, 120);
    // Summing the results gives each call a use, and the check at the end confirms that real
    // values came back.
    double sink = 0;
    DAW_EXPECT_NO_ALLOCATION({
        sink += map.bpm_at_beat(4);
        sink += map.beats_to_seconds(6);
        sink += map.seconds_to_beats(3);
        sink += static_cast<double>(map.beats_to_samples(48000, 7));
        sink += map.samples_to_beats(123456, 44100);
    });
    EXPECT_GT(sink, 0);
}

TEST(TempoMapDeathTest, EmptyMapStops) {
    TempoMap map = TempoMap::constant(120);
    // The move takes the points away from the source, and the size check shows that they arrived
    // in the new map.
    TempoMap taken = std::move(map);
    EXPECT_EQ(taken.points().size(), 1u);
    // A moved-from map holds no points; reading it is a broken invariant.
    EXPECT_DEATH((void)map.bpm_at_beat(1), "tempo map must hold at least one point");
    // The sample and the rate are both usable, so the stop is due to the empty map and not to the
    // input.
    EXPECT_DEATH((void)map.samples_to_beats(1, 48000), "tempo map must hold at least one point");
    EXPECT_DEATH((void)map.seconds_to_beats(1), "tempo map must hold at least one point");
}

} // namespace
} // namespace daw::transport
