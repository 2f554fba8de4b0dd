#pragma once
// The interpolated values of one automation segment, found one kept step at a
// time by a search made for the segment's curve, and a call that runs it with
// the curve chosen once per segment. Pure computation on the calling thread; a
// segment with nothing to interpolate yields no step.

#include "korvanel/playback_compiler/automation_compile.hpp"

#include "daw/core/curve_kind.hpp"
#include "daw/scheduler/cc_curve_expansion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace korvanel::playback::detail {

// Where the s-curve (3 - 2t) t^2, at fraction t0, has grown by ds: from its
// first two derivatives there. A guess for where to look, not a value that is kept.
inline double scurve_predicted_fraction(double t0, double ds) noexcept {
    const double slope = 6.0 * t0 * (1.0 - t0);
    const double bend = 6.0 - 12.0 * t0;
    const double root = std::sqrt(std::max(slope * slope + 2.0 * bend * ds, 0.0));
    const double denominator = slope + root;
    return denominator > 0.0 ? t0 + 2.0 * ds / denominator : 1.0;
}

// For the power curves: 1 / (2.7 u^1.7), the inverse of the slope of u^2.7,
// and 1 / u, at u in [kFrom, 1], read off tables. A guess needs only a few
// digits of them (interpolated, they are good to about 1e-4), and reading them
// spares the search the wait for the kept value's own power and a division.
class PowerCurveTable {
public:
    static constexpr double kFrom = 1.0 / 16.0;

    static const PowerCurveTable& get() {
        static const PowerCurveTable table;
        return table;
    }
    void at(double u, double& inverse_slope, double& per_u) const noexcept {
        const double x = u * static_cast<double>(kSize);
        const std::size_t i = std::min(static_cast<std::size_t>(x), kSize - 1);
        const double f = x - static_cast<double>(i);
        inverse_slope = inverse_slope_[i] + f * (inverse_slope_[i + 1] - inverse_slope_[i]);
        per_u = per_u_[i] + f * (per_u_[i + 1] - per_u_[i]);
    }

private:
    static constexpr std::size_t kSize = 1024;
    PowerCurveTable() {
        // Entry 0 (u = 0) is never read: u starts at kFrom.
        for (std::size_t i = 1; i <= kSize; ++i) {
            const double u = static_cast<double>(i) / static_cast<double>(kSize);
            inverse_slope_[i] = 1.0 / (2.7 * std::pow(u, 1.7));
            per_u_[i] = 1.0 / u;
        }
    }
    std::array<double, kSize + 1> inverse_slope_{};
    std::array<double, kSize + 1> per_u_{};
};

// How far t^2.7 (kRising) or 1 - (1 - t)^2.7 runs from fraction t0 until it
// has grown by ds: the inverse of its third-order expansion at u, the distance
// of t0 from the curve's flat end (t0, or 1 - t0), with r = ds / (slope u):
// dt = ds / slope (1 -+ 0.85 r + 1.24667 r^2). A guess from t0 alone; none
// where r is too large for the expansion.
template <bool kRising>
std::optional<double> power_curve_growth(const PowerCurveTable& table, double u, double ds) noexcept {
    // Beyond this the expansion leaves the curve by more than a step now and then.
    constexpr double kLargestR = 0.1;
    double inverse_slope = 0.0;
    double per_u = 0.0;
    table.at(u, inverse_slope, per_u);
    const double y = ds * inverse_slope;
    const double r = y * per_u;
    if (!(r <= kLargestR)) return std::nullopt;
    return y * (1.0 + (kRising ? -0.85 : 0.85) * r + 1.24667 * r * r);
}

// The fraction at which t^2.7 (kRising) or 1 - (1 - t)^2.7 reaches s, where
// the expansion above does not hold: exact but for rounding, at the cost of a
// power the search waits for.
template <bool kRising>
double power_curve_inverse(double s) noexcept {
    constexpr double kRoot = 1.0 / 2.7;
    if (kRising) return std::pow(std::max(s, 0.0), kRoot);
    return 1.0 - std::pow(std::max(1.0 - s, 0.0), kRoot);
}

// An upper bound of the shaped fraction at t, for t0 < t < t1 where the
// fractions s0 and s1 are known: the chord where the curve is convex, the
// tangent at t1 where it is concave; +infinity where the interval holds both
// (the s-curve's turn at 1/2).
inline double shape_upper_bound(daw::core::CcCurveKind curve, double t0, double s0, double t1, double s1,
                                double t) noexcept {
    using daw::core::CcCurveKind;
    const double chord = s0 + (s1 - s0) * ((t - t0) / (t1 - t0));
    switch (curve) {
    case CcCurveKind::Exp:
    case CcCurveKind::Linear:
        return chord;
    case CcCurveKind::ExpInv:
        // 1 - (1 - t)^2.7 has the slope 2.7 (1 - t)^1.7 = 2.7 (1 - s) / (1 - t).
        return s1 - 2.7 * (1.0 - s1) / (1.0 - t1) * (t1 - t);
    case CcCurveKind::Scurve:
        if (t1 <= 0.5) return chord;
        if (t0 >= 0.5) return s1 - 6.0 * t1 * (1.0 - t1) * (t1 - t);
        break;
    case CcCurveKind::Hold:
        break;
    }
    return std::numeric_limits<double>::infinity();
}

// The kept steps of the segment from (a_sample, a_value) to (b_sample,
// b_value) shaped by kCurve. Values move monotonically from a's value towards
// b's, so the distance from the last value kept only grows along the segment,
// and the next step to keep is the first one far enough from it. It is looked
// for where the curve's derivatives predict it; the step before is then
// usually shown to fall short by the curve's shape alone, so a kept value
// costs about one evaluation of the curve (a step or two back, doubling
// strides and bisection take over where the prediction misses), and a segment
// of 10^9 beats costs no more than the values it keeps.
template <daw::core::CcCurveKind kCurve>
class SegmentSteps {
    static_assert(kCurve != daw::core::CcCurveKind::Hold, "a hold segment jumps at its end");

public:
    SegmentSteps(std::uint64_t a_sample, double a_value, std::uint64_t b_sample, double b_value,
                 AutomationStepRule rule) noexcept
        : a_sample_(a_sample), a_value_(a_value), rule_(rule), kept_{0, 0.0, 0.0, a_value} {
        if (a_value == b_value || b_sample <= a_sample) return;
        span_ = b_sample - a_sample;
        if (span_ <= rule.step_samples) return;
        last_step_ = (span_ - 1) / rule.step_samples; // steps j with a + j * step < b
        delta_ = b_value - a_value;
        steps_per_fraction_ = static_cast<double>(span_) / static_cast<double>(rule.step_samples);
        fraction_per_step_ = 1.0 / steps_per_fraction_;
        threshold_ = rule.minimum_change / std::abs(delta_);
    }

    // The next kept step's sample and value; false once there is none.
    bool next(std::uint64_t& sample, double& value) noexcept {
        if (kept_.j >= last_step_) return false;
        // Predicted from the kept step's index rather than its exact fraction
        // and, on the power curves, without its value: both come out of a
        // division or a power the next search would otherwise wait for.
        const double from = static_cast<double>(kept_.j);
        const double t0 = from * fraction_per_step_;
        double guess = 0.0;
        if constexpr (kCurve == daw::core::CcCurveKind::Linear) {
            guess = from + threshold_ * steps_per_fraction_;
        } else if constexpr (kCurve == daw::core::CcCurveKind::Exp || kCurve == daw::core::CcCurveKind::ExpInv) {
            constexpr bool kRising = kCurve == daw::core::CcCurveKind::Exp;
            const double u = kRising ? t0 : 1.0 - t0;
            const std::optional<double> growth = u >= PowerCurveTable::kFrom
                                                     ? power_curve_growth<kRising>(*power_table_, u, threshold_)
                                                     : std::nullopt;
            guess = growth ? from + *growth * steps_per_fraction_
                           : power_curve_inverse<kRising>(kept_.shaped + threshold_) * steps_per_fraction_;
        } else {
            guess = scurve_predicted_fraction(t0, threshold_) * steps_per_fraction_;
        }
        // The first step at or after the guess; rounded up by hand, as
        // std::ceil takes a long sequence without SSE4.1.
        const std::uint64_t first = kept_.j + 1;
        std::uint64_t candidate = first;
        if (guess >= static_cast<double>(last_step_)) {
            candidate = last_step_;
        } else if (guess > static_cast<double>(first)) {
            candidate = static_cast<std::uint64_t>(guess);
            if (static_cast<double>(candidate) < guess) ++candidate;
        }
        Step above = evaluate(candidate);
        Step below = kept_; // not moved far enough
        if (moved(above)) {
            // A step or two back, each shown short by the shape or evaluated.
            for (int back = 0; back < 2 && above.j - 1 > kept_.j; ++back) {
                const double t = static_cast<double>(above.j - 1) * fraction_per_step_;
                const double bound = shape_upper_bound(kCurve, kept_.t, kept_.shaped, above.t, above.shaped, t);
                if ((bound - kept_.shaped) * std::abs(delta_) + kMargin < rule_.minimum_change) {
                    below = Step{above.j - 1};
                    break;
                }
                const Step before = evaluate(above.j - 1);
                if (!moved(before)) {
                    below = before;
                    break;
                }
                above = before;
            }
        } else {
            if (above.j == last_step_) return finish();
            for (std::uint64_t stride = 1;; stride *= 2) {
                below = above;
                above = evaluate(last_step_ - below.j > stride ? below.j + stride : last_step_);
                if (moved(above)) break;
                if (above.j == last_step_) return finish();
            }
        }
        while (above.j - below.j > 1) {
            const Step middle = evaluate(below.j + (above.j - below.j) / 2);
            if (moved(middle)) {
                above = middle;
            } else {
                below = middle;
            }
        }
        sample = a_sample_ + above.j * rule_.step_samples;
        value = above.value;
        kept_ = above;
        return true;
    }

private:
    struct Step {
        std::uint64_t j = 0;
        double t = 0.0;      // fraction of the segment
        double shaped = 0.0; // the curve at t
        double value = 0.0;
    };
    // Rounding stays far below this; a bound closer to the threshold is not trusted.
    static constexpr double kMargin = 1e-12;

    [[nodiscard]] Step evaluate(std::uint64_t j) const noexcept {
        const double t = static_cast<double>(j * rule_.step_samples) / static_cast<double>(span_);
        const double shaped = daw::scheduler::shape_cc_fraction(kCurve, t);
        return Step{j, t, shaped, shaped * delta_ + a_value_};
    }
    [[nodiscard]] bool moved(const Step& step) const noexcept {
        return std::abs(step.value - kept_.value) >= rule_.minimum_change;
    }
    bool finish() noexcept {
        kept_.j = last_step_;
        return false;
    }

    std::uint64_t a_sample_ = 0;
    double a_value_ = 0.0;
    AutomationStepRule rule_;
    std::uint64_t span_ = 0;
    std::uint64_t last_step_ = 0; // 0: nothing to interpolate
    double delta_ = 0.0;
    double steps_per_fraction_ = 0.0;
    double fraction_per_step_ = 0.0; // for bounds, which need no exact fraction
    double threshold_ = 0.0;         // the change the curve must make, as a change of the shaped fraction
    Step kept_;                      // the point a, then the last step kept
    const PowerCurveTable* power_table_ = &PowerCurveTable::get();
};

// Calls `emit(sample, value)` for each kept step of the segment from a to b
// shaped by b's curve.
template <typename Point, typename Emit>
void interpolate_segment(const Point& a, const Point& b, AutomationStepRule rule, Emit&& emit) {
    const auto run = [&]<daw::core::CcCurveKind kCurve>() {
        SegmentSteps<kCurve> steps(a.sample, a.value, b.sample, b.value, rule);
        std::uint64_t sample = 0;
        double value = 0.0;
        while (steps.next(sample, value)) emit(sample, value);
    };
    using daw::core::CcCurveKind;
    switch (b.curve) {
    case CcCurveKind::Linear: return run.template operator()<CcCurveKind::Linear>();
    case CcCurveKind::Exp: return run.template operator()<CcCurveKind::Exp>();
    case CcCurveKind::ExpInv: return run.template operator()<CcCurveKind::ExpInv>();
    case CcCurveKind::Scurve: return run.template operator()<CcCurveKind::Scurve>();
    case CcCurveKind::Hold: return; // jumps at b
    }
}

} // namespace korvanel::playback::detail
