#include "daw/scheduler/cc_curve_expansion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace daw::scheduler;
using daw::core::CcCurveKind;

struct Emitted {
    bool interpolated;
    double beat;
    double value;
};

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

    EXPECT_EQ(interpolated_count(expand({{5.0, 0.0, CcCurveKind::Linear}, {6.0, 127.0, CcCurveKind::Linear}})), 23u);
}

TEST(CcCurveExpansion, SegmentsWithoutIntermediateValues) {
    struct Case {
        const char* name;
        std::vector<CcPoint> points;
        std::size_t emitted;
    };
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
        ASSERT_GE(interpolated_count(out), 47u);
        for (std::size_t i = 1; i + 1 < out.size(); ++i) {
            const double h = (out[i].beat - 2.0) / 2.0;
            EXPECT_NEAR(out[i].value, 100.0 - 100.0 * c.shape(h), 1e-9) << static_cast<int>(c.curve) << " " << h;
        }
    }
    EXPECT_EQ(shape_cc_fraction(CcCurveKind::Exp, -0.5), 0.0);
    EXPECT_EQ(shape_cc_fraction(CcCurveKind::ExpInv, 1.5), 1.0);
}

// A lane point far away, or at beats where a 1/24 step no longer advances, must
// not loop for ever: the made-up values are bounded and every point still comes out.
TEST(CcCurveExpansion, ExpansionIsBounded) {
    const auto far = expand({{0.0, 0.0, CcCurveKind::Linear},
                             {1e12, 127.0, CcCurveKind::Linear},
                             {2e12, 0.0, CcCurveKind::Linear}});
    EXPECT_EQ(interpolated_count(far), kMaxInterpolatedCcValues);
    EXPECT_EQ(far.size(), kMaxInterpolatedCcValues + 3);
    EXPECT_EQ(far.back().beat, 2e12);

    const auto stuck = expand({{1e17, 0.0, CcCurveKind::Linear}, {1e17 + 4096.0, 127.0, CcCurveKind::Linear}});
    EXPECT_EQ(interpolated_count(stuck), 0u);
    EXPECT_EQ(stuck.size(), 2u);

    constexpr double kInf = std::numeric_limits<double>::infinity();
    const auto endless = expand({{0.0, 0.0, CcCurveKind::Linear}, {kInf, 127.0, CcCurveKind::Linear},
                                 {kInf, 5.0, CcCurveKind::Linear}});
    EXPECT_EQ(endless.size(), 3u);
}

} // namespace
