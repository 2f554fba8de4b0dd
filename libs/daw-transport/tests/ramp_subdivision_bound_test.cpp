#include "daw/transport/tempo_map.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using daw::transport::TempoCurve;
using daw::transport::TempoMap;
using daw::transport::TempoPoint;

// A step far finer than any caller needs over a long range must not grow the
// list without limit: the appended beats stop at the bound, in order.
TEST(RampSubdivisionBound, AppendsAtMostTheBoundPerCall) {
    const TempoMap map = TempoMap::from_points(
        std::vector<TempoPoint>{{0, 60, TempoCurve::Linear}, {1e6, 120, TempoCurve::Linear}, {2e6, 60, TempoCurve::Step}},
        120);
    std::vector<double> out{-1.0};
    map.push_ramp_subdivision_beats(out, 0, 2e6, 1e-3);
    ASSERT_EQ(out.size(), 1 + TempoMap::kMaxRampSubdivisionBeats);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_DOUBLE_EQ(out[1], 1e-3);
    for (std::size_t i = 2; i < out.size(); ++i) ASSERT_LT(out[i - 1], out[i]) << i;
}

} // namespace
