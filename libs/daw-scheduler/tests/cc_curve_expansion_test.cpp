/*
 * Checks how controller points placed on beats are expanded into in-between values 1/24 beat
 * apart. expand_cc_points is tested for its beats, shapes and budget, CcSegmentSteps against a
 * plain running sum, and expand_cc_changes against expand_cc_points followed by quantizing and
 * filtering. The plain reference versions are running_beats and filtered_expansion, and the
 * library code has to give exactly their beats and values, without a tolerance.
 */
#include "daw/scheduler/cc_curve_expansion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace daw::scheduler;
using daw::core::CcCurveKind;

// One callback of expand_cc_points, with the raw value before quantizing; `interpolated` is false
// for the points themselves.
struct Emitted {
    bool interpolated;
    double beat;
    double value;
};

// Keeps the callback order, which the tests rely on when they take front() and back() as the first
// and last point.
std::vector<Emitted> expand(std::vector<CcPoint> points) {
    std::vector<Emitted> out;
    expand_cc_points(points, [&](bool interpolated, double beat, double value) {
        out.push_back({interpolated, beat, value});
    });
    return out;
}

std::size_t interpolated_count(const std::vector<Emitted>& out) {
    std::size_t n = 0;
    for (const Emitted& e : out) n += e.interpolated ? 1 : 0;
    return n;
}

// The value climbs 120 over 24 steps, so 5 for each. The 26 entries are the two points plus 24
// made-up ones.
TEST(CcCurveExpansion, LinearSegmentStepsARunningBeat) {
    const auto out = expand({{0.0, 0.0, CcCurveKind::Linear}, {1.0, 120.0, CcCurveKind::Linear}});
    // The running sum of 1/24 reaches 0.9999999999999996 on its 24th step, still below 1.
    ASSERT_EQ(out.size(), 26u);
    EXPECT_FALSE(out.front().interpolated);
    EXPECT_EQ(out.front().value, 0.0);
    EXPECT_TRUE(out[1].interpolated);
    EXPECT_NEAR(out[1].value, 5.0, 1e-12);
    EXPECT_NEAR(out[2].value, 10.0, 1e-12);
    EXPECT_EQ(out[24].beat, 0.9999999999999996);
    EXPECT_LT(out[24].value, 120.0);
    EXPECT_FALSE(out.back().interpolated);
    EXPECT_EQ(out.back().beat, 1.0);
    EXPECT_EQ(out.back().value, 120.0);

    // The count depends on where the segment starts: from beat 5 the sum is no longer below the
    // end at its 24th step, so one value fewer comes out than from beat 0.
    EXPECT_EQ(interpolated_count(expand({{5.0, 0.0, CcCurveKind::Linear}, {6.0, 127.0, CcCurveKind::Linear}})), 23u);
}

TEST(CcCurveExpansion, SegmentsWithoutIntermediateValues) {
    struct Case {
        const char* name;
        std::vector<CcPoint> points;
        std::size_t emitted;
    };
    // In each row `emitted` equals the number of points. The last row spans 0.04 beats, less than
    // the first step of about 0.0417.
    const Case cases[] = {
        {"no points", {}, 0},
        {"one point", {{2.0, 64.0, CcCurveKind::Linear}}, 1},
        {"hold jumps at the later point", {{0.0, 0.0, CcCurveKind::Linear}, {1.0, 120.0, CcCurveKind::Hold}}, 2},
        {"equal values", {{0.0, 0.0, CcCurveKind::Linear}, {1.0, 0.0, CcCurveKind::Linear}}, 2},
        {"points on one beat", {{1.0, 0.0, CcCurveKind::Linear}, {1.0, 100.0, CcCurveKind::Linear}}, 2},
        {"shorter than a step", {{1.0, 0.0, CcCurveKind::Linear}, {1.04, 100.0, CcCurveKind::Linear}}, 2},
    };
    for (const Case& c : cases) {
        const auto out = expand(c.points);
        EXPECT_EQ(out.size(), c.emitted) << c.name;
        EXPECT_EQ(interpolated_count(out), 0u) << c.name;
    }
}

TEST(CcCurveExpansion, TheLaterPointsCurveShapesTheSegment) {
    // `shape` maps the elapsed fraction h of the segment to the fraction of the value change done
    // by then. At h = 0.5 the fall from 100 to 0 stands at 50 for Linear and Scurve, about 84.6
    // for Exp and 15.4 for ExpInv.
    struct Case {
        CcCurveKind curve;
        double (*shape)(double);
    };
    const Case cases[] = {
        {CcCurveKind::Linear, [](double h) { return h; }},
        {CcCurveKind::Exp, [](double h) { return std::pow(h, 2.7); }},
        {CcCurveKind::ExpInv, [](double h) { return 1.0 - std::pow(1.0 - h, 2.7); }},
        {CcCurveKind::Scurve, [](double h) { return h * h * (3.0 - 2.0 * h); }},
    };
    for (const Case& c : cases) {
        // The first point's curve must not matter.
        const auto out = expand({{2.0, 100.0, CcCurveKind::Hold}, {4.0, 0.0, c.curve}});
        // Two beats hold 48 steps, but rounding decides whether the 48th still lies below beat 4,
        // so 47 is enough.
        ASSERT_GE(interpolated_count(out), 47u);
        for (std::size_t i = 1; i + 1 < out.size(); ++i) {
            // Taken from the emitted beat and not from a step count, so the rounding of the beat
            // sum does not show up as an error in the shape.
            const double h = (out[i].beat - 2.0) / 2.0;
            EXPECT_NEAR(out[i].value, 100.0 - 100.0 * c.shape(h), 1e-9) << static_cast<int>(c.curve) << " " << h;
        }
    }
    // Fractions have to be limited before the power is taken: std::pow of a negative base with
    // exponent 2.7 is NaN, which Exp would meet below 0 and ExpInv above 1.
    EXPECT_EQ(shape_cc_fraction(CcCurveKind::Exp, -0.5), 0.0);
    EXPECT_EQ(shape_cc_fraction(CcCurveKind::ExpInv, 1.5), 1.0);
}

// A lane point far away, or at beats where a 1/24 step no longer advances, must
// not loop for ever: the made-up values are bounded and every point still comes out.
TEST(CcCurveExpansion, ExpansionIsBounded) {
    const auto far = expand({{0.0, 0.0, CcCurveKind::Linear},
                             {1e12, 127.0, CcCurveKind::Linear},
                             {2e12, 0.0, CcCurveKind::Linear}});
    // Each segment alone would need about 2.4e13 steps. One budget is spent in all, so it belongs
    // to the whole call and is not renewed for the second segment; the 3 points do not draw on it.
    EXPECT_EQ(interpolated_count(far), kMaxInterpolatedCcValues);
    EXPECT_EQ(far.size(), kMaxInterpolatedCcValues + 3);
    EXPECT_EQ(far.back().beat, 2e12);

    // Near 1e17 neighbouring doubles are 16 apart, so adding 1/24 gives the same number back.
    const auto stuck = expand({{1e17, 0.0, CcCurveKind::Linear}, {1e17 + 4096.0, 127.0, CcCurveKind::Linear}});
    EXPECT_EQ(interpolated_count(stuck), 0u);
    EXPECT_EQ(stuck.size(), 2u);

    constexpr double kInf = std::numeric_limits<double>::infinity();
    // An infinite end gives no in-between values at all, whereas the far finite end above uses up
    // the budget.
    const auto endless = expand({{0.0, 0.0, CcCurveKind::Linear}, {kInf, 127.0, CcCurveKind::Linear},
                                 {kInf, 5.0, CcCurveKind::Linear}});
    EXPECT_EQ(endless.size(), 3u);
}

// The running sum as it is defined, one rounded addition after the other.
std::vector<double> running_beats(double a, double c, std::size_t budget) {
    std::vector<double> beats;
    // Starts one step past `a`, since the start point is emitted on its own; the strict c > g
    // likewise leaves out a sum that lands on the end point.
    double g = a + kCcStepBeats;
    while (c > g && g > a && budget > 0) {
        beats.push_back(g);
        --budget;
        const double next = g + kCcStepBeats;
        // The loop condition compares with the start alone, so a sum that stops growing farther on
        // has to be caught here. From 2^49 on doubles are at least 1/8 apart and adding 1/24
        // rounds back, which would repeat one beat until the budget is gone.
        if (next <= g) break;
        g = next;
    }
    return beats;
}

TEST(CcCurveExpansion, StepRunsAreTheRunningSum) {
    struct Case {
        double a;
        double c;
        std::size_t budget = kMaxInterpolatedCcValues;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {0.0, 2000.0},
        {0.1, 0.3},            // below 1/8, where sums round to even
        {0.9, 1.1},            // across a power of two
        {15.93, 16.07},        // ending just past one
        {1023.5, 1024.5},
        {3.0, 3.0 + 1e-9},     // no step at all
        {-1.0, 1.0},
        {0.0, 100.0, 37},      // the budget ends it
        {5.0, 9.0, 96},        // exactly at the budget
        {1099511627766.0, 1099511627786.0}, // across 2^40
        {281474976710640.0, 281474976710700.0}, // where a step stops advancing the sum
        {1e17, 1e17 + 4096.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " -> " + std::to_string(c.c));
        const std::vector<double> expected = running_beats(c.a, c.c, c.budget);
        CcSegmentSteps steps(c.a, c.c, c.budget);
        std::vector<double> beats;
        // A run covers `count` beats read by index. A count of 0 marks the end, whether the end
        // point or the budget stopped the steps.
        for (CcStepRun run = steps.next(); run.count > 0; run = steps.next()) {
            for (std::size_t j = 0; j < run.count; ++j) beats.push_back(run.beat(j));
        }
        // The sizes are asserted first so that the loop below stays inside `expected`. Beats are
        // compared exactly: a + k / 24 can differ from the running sum in its last bits and would
        // fail.
        ASSERT_EQ(beats.size(), expected.size());
        for (std::size_t i = 0; i < beats.size(); ++i) ASSERT_EQ(beats[i], expected[i]) << i;
        EXPECT_EQ(steps.budget_left(), c.budget - expected.size());
    }
}

// One event after quantizing. Equality includes the exact beat, so two expansions must place a
// change on the very same step.
struct Change {
    bool interpolated;
    double beat;
    std::uint16_t value;
    friend bool operator==(const Change&, const Change&) = default;
};

// expand_cc_points followed by the filter expand_cc_changes stands for; with
// `skip_end_values` an interpolated value equal to its segment's end point is
// refused too, as the automation of controllers does.
std::vector<Change> filtered_expansion(const std::vector<CcPoint>& points, CcQuantizer quantize,
                                       bool skip_end_values) {
    std::vector<Change> out;
    std::uint16_t last = 0;
    std::size_t points_seen = 0;
    expand_cc_points(points, [&](bool interpolated, double beat, double raw) {
        const std::uint16_t value = quantize(raw);
        if (!interpolated) {
            // After the first point this is 1, the index of the end point of the segment that
            // follows, which is what the check below reads.
            ++points_seen;
        } else if (value == last || (skip_end_values && value == quantize(points[points_seen].value))) {
            return;
        }
        // A refused value does not get here, so the next one is compared with what was really
        // sent.
        last = value;
        out.push_back({interpolated, beat, value});
    });
    return out;
}

std::vector<Change> changes(const std::vector<CcPoint>& points, CcQuantizer quantize, bool skip_end_values) {
    std::vector<Change> out;
    std::size_t points_seen = 0;
    // There is no comparison with the last value here, because expand_cc_changes drops repeats
    // itself. The returned bool tells it whether the value was taken.
    expand_cc_changes(points, quantize, [&](bool interpolated, double beat, std::uint16_t value) {
        if (!interpolated) {
            ++points_seen;
        } else if (skip_end_values && value == quantize(points[points_seen].value)) {
            return false;
        }
        out.push_back({interpolated, beat, value});
        return true;
    });
    return out;
}

TEST(CcCurveExpansion, ChangesAreTheFilteredExpansion) {
    // A quantizer multiplies by its scale, rounds and limits to its top value: the first two take
    // whole controller or bend steps, the third takes 0 to 1.
    const CcQuantizer cc{1.0, 127}, bend{1.0, 16383}, automation{127.0, 127};
    struct Values {
        CcQuantizer quantize;
        double from;
        double to;
    };
    // 0 to 300 and -0.2 to 1.3 run into the limits. 0.5 to 0.5004 becomes 63.5 to about 63.55,
    // which rounds to 64 at both ends, so no in-between change may appear.
    const Values values[] = {
        {cc, 0, 127}, {cc, 127, 0}, {cc, 5, 6}, {cc, 64, 66}, {cc, 0, 300}, {bend, 0, 16383}, {bend, 8192, 8191},
        {bend, 16383, 3}, {automation, 0.0, 1.0}, {automation, 1.0, 0.25}, {automation, 0.5, 0.5004},
        {automation, -0.2, 1.3}, {automation, 0.0, 1.3 / 127.0},
    };
    const double starts[] = {0.0, 0.05, 3.7, 1000.25};
    const double lengths[] = {0.02, 0.3, 1.0, 1.7, 16.0, 200.0};
    const CcCurveKind curves[] = {CcCurveKind::Linear, CcCurveKind::Exp, CcCurveKind::ExpInv, CcCurveKind::Scurve};
    for (const Values& v : values) {
        for (const double start : starts) {
            for (const double length : lengths) {
                for (const CcCurveKind curve : curves) {
                    for (const bool skip : {false, true}) {
                        SCOPED_TRACE(std::to_string(v.from) + " -> " + std::to_string(v.to) + " from " +
                                     std::to_string(start) + " over " + std::to_string(length) + " curve " +
                                     std::to_string(static_cast<int>(curve)) + (skip ? " skipping end values" : ""));
                        // A second segment back down shows the value carried across points.
                        const std::vector<CcPoint> points{{start, v.from, CcCurveKind::Linear},
                                                          {start + length, v.to, curve},
                                                          {start + 2 * length, v.from, CcCurveKind::Linear}};
                        ASSERT_EQ(changes(points, v.quantize, skip), filtered_expansion(points, v.quantize, skip));
                    }
                }
            }
        }
    }
}

// Linear segments read their values off the straight line, computing one
// exactly only near a rounding boundary: slow and steep slopes, values landing
// on half steps, long runs and starts in every binade give the same changes as
// the exact walk.
TEST(CcCurveExpansion, LinearChangesReadOffTheLineAreTheWalkedOnes) {
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Keeps the top 53 bits and divides by 2^53, so the result is exact and stays below 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0; // [0, 1)
    };
    const CcQuantizer quantizers[] = {{1.0, 127}, {1.0, 16383}, {127.0, 127}};
    for (int round = 0; round < 3000; ++round) {
        const CcQuantizer quantize = quantizers[round % 3];
        const double top = quantize.scale == 1.0 ? static_cast<double>(quantize.limit) : 1.0;
        // Half the values sit on a half step, where rounding is closest.
        const auto value = [&] {
            // With top 127 a draw of 0.301 gives floor(77.056) / 2 = 38.5, right on a rounding
            // boundary. With scale 127 the results are 0, 0.5, 1 or 1.5 divided by 127, which
            // makes very slow slopes.
            const double v = std::floor(next() * (top + 1.0) * 2.0) / 2.0 / (quantize.scale == 1.0 ? 1.0 : 127.0);
            // Odd rounds draw from -0.1 to 1.1 times top, so segments can run past either limit.
            return round % 2 == 0 ? v : next() * top * 1.2 - 0.1 * top;
        };
        const double start = std::ldexp(next(), static_cast<int>(next() * 14.0) - 4);
        const double length = std::ldexp(0.5 + next(), static_cast<int>(next() * 10.0) - 3);
        const std::vector<CcPoint> points{{start, value(), CcCurveKind::Linear},
                                          {start + length, value(), CcCurveKind::Linear},
                                          {start + 2 * length, value(), CcCurveKind::Linear}};
        SCOPED_TRACE(round);
        // 2, 3 and 5 share no factor, so within 30 rounds each quantizer meets both kinds of
        // values, with and without skipping.
        ASSERT_EQ(changes(points, quantize, round % 5 == 0), filtered_expansion(points, quantize, round % 5 == 0));
    }
}

TEST(CcCurveExpansion, ChangesShareTheBudgetAcrossSegments) {
    // 4.8 million steps of the first segment: the budget ends it and leaves
    // the second none, while both end points still come out.
    const std::vector<CcPoint> points{{0.0, 0.0, CcCurveKind::Linear},
                                      {200000.0, 127.0, CcCurveKind::Linear},
                                      {200001.0, 0.0, CcCurveKind::Linear}};
    const CcQuantizer cc{1.0, 127};
    const auto got = changes(points, cc, false);
    EXPECT_EQ(got, filtered_expansion(points, cc, false));
    ASSERT_GE(got.size(), 3u);
    // The two points stand next to each other at the end, which shows that nothing was made up
    // between them.
    EXPECT_EQ(got[got.size() - 2], (Change{false, 200000.0, 127}));
    EXPECT_EQ(got.back(), (Change{false, 200001.0, 0}));
}

TEST(CcCurveExpansion, QuantizerRoundsHalfAwayAndLimits) {
    const CcQuantizer cc{1.0, 127}, automation{127.0, 127};
    // 0.49999999999999994 is the largest double below 0.5; adding 0.5 and flooring would give 1,
    // because the sum itself rounds up. NaN needs a defined result, as converting it to an integer
    // has none.
    const std::pair<double, std::uint16_t> lane_cases[] = {
        {-3.0, 0}, {0.49999999999999994, 0}, {0.5, 1}, {126.5, 127}, {127.2, 127}, {200.0, 127},
        {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& [value, expected] : lane_cases) EXPECT_EQ(cc(value), expected) << value;
    // 0.5 becomes 63.5 and rounds away from zero to 64.
    const std::pair<double, std::uint16_t> unit_cases[] = {{-0.1, 0}, {0.5, 64}, {1.0, 127}, {1.7, 127},
                                                          {std::numeric_limits<double>::infinity(), 127}};
    for (const auto& [value, expected] : unit_cases) EXPECT_EQ(automation(value), expected) << value;
}

} // namespace
