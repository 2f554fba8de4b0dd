#pragma once
// Expands the points of a controller lane into a dense series of values, one
// every 1/24 beat between two points, shaped by the curve of the later point
// of each segment (a hold segment jumps at its later point). The project
// compiler turns the values into MIDI controller messages. Any thread; the
// caller's callback decides what to do with each value.
//
// The expansion is bounded: at most kMaxInterpolatedCcValues made-up values per
// call, and a segment whose beats are not finite, or so large that a 1/24 step
// no longer advances them, gets none. The lane's own points are always passed on.

#include <cmath>
#include <cstddef>
#include <span>

#include "daw/core/curve_kind.hpp"

namespace daw::scheduler {

struct CcPoint {
    double beat = 0.0;
    double value = 0.0; // the raw controller value, such as 0 ... 127 or 0 ... 16383
    core::CcCurveKind curve = core::CcCurveKind::Linear;
};

inline constexpr double kCcStepBeats = 1.0 / 24.0;
// A full day at 120 bpm of continuously changing values in one call.
inline constexpr std::size_t kMaxInterpolatedCcValues = std::size_t{1} << 22;

// The shaped fraction of a segment at fraction h of its length.
[[nodiscard]] double shape_cc_fraction(core::CcCurveKind curve, double h) noexcept;

// Calls emit(interpolated, beat, value) for each produced value in beat order:
// the first point, then for each following point the values made up on the way
// to it (running beat a + 1/24, + 1/24, ... while below the point's beat) and
// the point itself. `points` are one lane's points sorted by beat.
template <typename Emit>
void expand_cc_points(std::span<const CcPoint> points, Emit&& emit) {
    if (points.empty()) return;
    emit(false, points[0].beat, points[0].value);
    std::size_t budget = kMaxInterpolatedCcValues;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const CcPoint& p = points[i - 1];
        const CcPoint& q = points[i];
        const double a = p.beat, c = q.beat, f = p.value, e = q.value;
        const bool interpolate = std::isfinite(a) && std::isfinite(c) && c - a > 0.0 &&
                                 q.curve != core::CcCurveKind::Hold && f != e;
        if (interpolate) {
            // A running sum of steps rather than a + k/24: compiled projects place values so.
            double g = a + kCcStepBeats;
            while (c > g && g > a && budget > 0) {
                emit(true, g, f + shape_cc_fraction(q.curve, (g - a) / (c - a)) * (e - f));
                --budget;
                const double next = g + kCcStepBeats;
                if (next <= g) break;
                g = next;
            }
        }
        emit(false, q.beat, q.value);
    }
}

} // namespace daw::scheduler
