#pragma once
// Expands the points of a controller lane into a dense series of values, one
// every 1/24 beat between two points, shaped by the curve of the later point
// of each segment (a hold segment jumps at its later point). The project
// compiler turns the values into MIDI controller messages, usually through
// expand_cc_changes, which hands on only the steps where the controller value
// changes and costs what it hands on on linear segments. Any thread; the
// caller's callback decides what to do with each value.
//
// The expansion is bounded: at most kMaxInterpolatedCcValues made-up values per
// call, and a segment whose beats are not finite, or so large that a 1/24 step
// no longer advances them, gets none. The lane's own points are always passed on.

#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The shaped fraction of a segment at fraction h of its length. Inline, so
// that loops over one segment's steps lose the switch.
[[nodiscard]] inline double shape_cc_fraction(core::CcCurveKind curve, double h) noexcept {
    constexpr double kExponent = 2.7;
    switch (curve) {
    case core::CcCurveKind::Exp: return h <= 0.0 ? 0.0 : std::pow(h, kExponent);
    case core::CcCurveKind::ExpInv: return h >= 1.0 ? 1.0 : 1.0 - std::pow(1.0 - h, kExponent);
    case core::CcCurveKind::Scurve: return h * h * (3.0 - 2.0 * h);
    case core::CcCurveKind::Linear:
    case core::CcCurveKind::Hold: break;
    }
    return h;
}

// Steps of a segment whose beats lie an equal, exact distance apart.
struct CcStepRun {
    double first_beat = 0.0;
    double spacing = 0.0;
    std::size_t count = 0;

    [[nodiscard]] double beat(std::size_t j) const noexcept { return first_beat + static_cast<double>(j) * spacing; }
};

// The beats of the made-up values of the segment from beat a to beat c: the
// running sum a + 1/24, + 1/24, ... (each sum rounded) while below c, as long
// as a step still advances it and the budget lasts. Within one binade of the
// double format every rounded sum adds the same amount, so the steps come as
// runs whose beats are computed directly; near 0 and beyond 2^40, one step at a
// time.
class CcSegmentSteps {
public:
    CcSegmentSteps(double a, double c, std::size_t budget) noexcept;
    // The next run; count 0 once the segment or the budget is used up.
    [[nodiscard]] CcStepRun next() noexcept;
    [[nodiscard]] std::size_t budget_left() const noexcept { return budget_; }

private:
    double next_beat_ = 0.0;
    double end_ = 0.0;
    std::size_t budget_ = 0;
    bool done_ = false;
};

// The curve between two points makes up values, rather than jumping at the later point.
[[nodiscard]] inline bool cc_segment_interpolates(const CcPoint& p, const CcPoint& q) noexcept {
    return std::isfinite(p.beat) && std::isfinite(q.beat) && q.beat - p.beat > 0.0 &&
           q.curve != core::CcCurveKind::Hold && p.value != q.value;
}

// The made-up value at beat g of the segment p -> q.
[[nodiscard]] inline double cc_segment_value(const CcPoint& p, const CcPoint& q, double g) noexcept {
    return p.value + shape_cc_fraction(q.curve, (g - p.beat) / (q.beat - p.beat)) * (q.value - p.value);
}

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
        if (cc_segment_interpolates(p, q)) {
            CcSegmentSteps steps(p.beat, q.beat, budget);
            for (CcStepRun run = steps.next(); run.count > 0; run = steps.next()) {
                for (std::size_t j = 0; j < run.count; ++j) {
                    const double g = run.beat(j);
                    emit(true, g, cc_segment_value(p, q, g));
                }
            }
            budget = steps.budget_left();
        }
        emit(false, q.beat, q.value);
    }
}

// How a value becomes a controller value: round(scale x value), half away
// from zero, limited to 0 ... limit; a value that is not a number gives 0.
struct CcQuantizer {
    double scale = 1.0;
    std::uint16_t limit = 127;

    [[nodiscard]] std::uint16_t operator()(double value) const noexcept {
        const double r = scale * value;
        if (!(r >= 0.0)) return 0;
        if (r >= static_cast<double>(limit)) return limit;
        const auto whole = static_cast<std::uint16_t>(r); // r - whole is exact
        return r - whole >= 0.5 ? static_cast<std::uint16_t>(whole + 1) : whole;
    }
};

namespace detail {
// Hands on the steps of one linear segment whose quantized value changes,
// without a division per step: `step(beat, value)` is called for each;
// `level` is the quantized value before the first step. Uses up `steps`.
template <typename Step>
void linear_cc_changes(const CcPoint& p, const CcPoint& q, CcSegmentSteps& steps, CcQuantizer quantize,
                       std::uint16_t level, Step&& step);
} // namespace detail

// The quantized values of expand_cc_points less every made-up value equal to
// the last one passed on: emit(interpolated, beat, value) is called for each
// point and for each made-up value that differs from the last one passed on,
// and returns whether it passes the value on (a point always is). Its answer
// for a made-up value must depend on that value alone. Linear segments, whose
// values move one way, are read off their straight line and stop being looked
// at once at their end value; other curves are walked step by step.
template <typename Emit>
void expand_cc_changes(std::span<const CcPoint> points, CcQuantizer quantize, Emit&& emit) {
    if (points.empty()) return;
    std::uint16_t last = quantize(points[0].value);
    emit(false, points[0].beat, last);
    std::size_t budget = kMaxInterpolatedCcValues;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const CcPoint& p = points[i - 1];
        const CcPoint& q = points[i];
        if (cc_segment_interpolates(p, q)) {
            CcSegmentSteps steps(p.beat, q.beat, budget);
            const auto offer = [&](double beat, std::uint16_t value) {
                if (value != last && emit(true, beat, value)) last = value;
            };
            if (q.curve == core::CcCurveKind::Linear && std::isfinite(p.value) && std::isfinite(q.value)) {
                detail::linear_cc_changes(p, q, steps, quantize, last, offer);
            } else {
                for (CcStepRun run = steps.next(); run.count > 0; run = steps.next()) {
                    for (std::size_t j = 0; j < run.count; ++j) {
                        const double g = run.beat(j);
                        offer(g, quantize(cc_segment_value(p, q, g)));
                    }
                }
            }
            budget = steps.budget_left();
        }
        last = quantize(q.value);
        emit(false, q.beat, last);
    }
}

namespace detail {

// The quantized value of r = scale x value where r is known to within `tol`;
// none when a rounding boundary lies that close.
[[nodiscard]] inline bool certain_level(double r, double tol, std::uint16_t limit, std::uint16_t& level) noexcept {
    if (!(r - tol >= 0.0)) {
        if (r + tol < 0.5) {
            level = 0;
            return true;
        }
        return false;
    }
    if (r - tol >= static_cast<double>(limit)) {
        level = limit;
        return true;
    }
    const auto whole = static_cast<std::uint32_t>(r);
    const double fraction = r - whole;
    if (std::abs(fraction - 0.5) <= tol) return false;
    const std::uint32_t nearest = fraction > 0.5 ? whole + 1 : whole;
    level = static_cast<std::uint16_t>(std::min<std::uint32_t>(nearest, limit));
    return true;
}

template <typename Step>
void linear_cc_changes(const CcPoint& p, const CcPoint& q, CcSegmentSteps& steps, CcQuantizer quantize,
                       std::uint16_t level, Step&& step) {
    const double rise = q.value - p.value;
    const double length = q.beat - p.beat;
    const double slope = rise / length;
    const std::uint16_t end_level = quantize(q.value);
    // The computed values stay this close to the straight line through a run
    // (a few roundings of numbers no larger than these); where a rounding
    // boundary lies closer, the value is computed exactly.
    const double tol = 1e-12 * quantize.scale * (2.0 * std::abs(p.value) + std::abs(q.value) + 1.0);
    for (CcStepRun run = steps.next(); run.count > 0; run = steps.next()) {
        // The values move one way, so once at the end point's value they stay there.
        if (level == end_level) continue;
        const double a0 = quantize.scale * (p.value + (run.first_beat - p.beat) * slope);
        const double b0 = quantize.scale * (run.spacing * slope);
        for (std::size_t j = 0; j < run.count; ++j) {
            std::uint16_t value = 0;
            if (!certain_level(a0 + b0 * static_cast<double>(j), tol, quantize.limit, value)) {
                // cc_segment_value of a linear segment, operation for operation.
                value = quantize(p.value + ((run.beat(j) - p.beat) / length) * rise);
            }
            if (value == level) continue;
            step(run.beat(j), value);
            level = value;
            if (level == end_level) break;
        }
    }
}

} // namespace detail

} // namespace daw::scheduler
