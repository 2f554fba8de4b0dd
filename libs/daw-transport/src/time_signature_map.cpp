/*
 * Converts between bars and quarter-note beats across changes of time signature. Points are first
 * normalised to usable signatures in rising bar order, one per bar, starting at bar 0. The
 * constructor then sums the beat at which each point begins into bar_start_beats_, which runs
 * parallel to points_. Lookups bisect one of the two arrays for the governing point and calculate
 * from there, and they stop the process if the map is empty.
 */
#include "daw/transport/time_signature_map.hpp"

#include <algorithm>
#include <cmath>

#include "daw/core/fatal_invariant.hpp"

namespace daw::transport {

namespace {

[[noreturn]] void stop_on_empty_signature_map() noexcept {
    daw::core::fatal_invariant("time signature map must hold at least one point");
}

double point_beats_per_bar(const TimeSignaturePoint& p) noexcept { return beats_per_bar(p.numerator, p.denominator); }

} // namespace

double beats_per_bar(std::uint32_t numerator, std::uint32_t denominator) noexcept {
    // A zero part counts as a 4/4 bar, so the result is not zero and can be divided by.
    if (numerator == 0 || denominator == 0) return 4.0;
    // Measured in quarters: 6/8 gives 6 * 4 / 8 = 3.
    return static_cast<double>(numerator) * 4.0 / static_cast<double>(denominator);
}

std::vector<TimeSignaturePoint> normalize_time_signature_points(std::span<const TimeSignaturePoint> points,
                                                                std::uint32_t fallback_numerator,
                                                                std::uint32_t fallback_denominator) {
    std::vector<TimeSignaturePoint> kept;
    kept.reserve(points.size());
    for (const TimeSignaturePoint& p : points) {
        // Dropped before duplicates are merged, so an unusable point cannot replace a good one on
        // its bar.
        if (p.numerator != 0 && p.denominator != 0) kept.push_back(p);
    }
    // Must be stable: points on the same bar keep their given order, and the loop below lets the
    // last one win.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TimeSignaturePoint& a, const TimeSignaturePoint& b) { return a.bar < b.bar; });

    std::vector<TimeSignaturePoint> result;
    result.reserve(kept.size() + 1);
    for (const TimeSignaturePoint& p : kept) {
        if (!result.empty() && result.back().bar == p.bar) {
            result.back() = p;
        } else {
            result.push_back(p);
        }
    }
    if (result.empty()) {
        // Each zero part is replaced on its own, so a fallback of 0/8 becomes 1/8.
        result.push_back(TimeSignaturePoint{0, fallback_numerator == 0 ? 1 : fallback_numerator,
                                            fallback_denominator == 0 ? 1 : fallback_denominator});
    } else if (result.front().bar != 0) {
        // Bars before the first given point take its signature: a lone 3/4 at bar 4 also governs
        // bars 0 to 3.
        result.insert(result.begin(), TimeSignaturePoint{0, result.front().numerator, result.front().denominator});
    }
    return result;
}

TimeSignatureMap::TimeSignatureMap() : TimeSignatureMap(normalize_time_signature_points({}, 4, 4)) {}

// Needs points in rising bar order, as normalising leaves them, because the unsigned bar
// difference would wrap otherwise.
TimeSignatureMap::TimeSignatureMap(std::vector<TimeSignaturePoint> points) : points_(std::move(points)) {
    bar_start_beats_.assign(points_.size(), 0.0);
    for (std::size_t i = 1; i < points_.size(); ++i) {
        const TimeSignaturePoint& p = points_[i - 1];
        // With 4/4 at bar 0 and 3/4 at bar 2, the second point starts at beat 0 + 4 * 2 = 8.
        bar_start_beats_[i] =
            bar_start_beats_[i - 1] + point_beats_per_bar(p) * static_cast<double>(points_[i].bar - p.bar);
    }
}

TimeSignatureMap TimeSignatureMap::from_points(std::span<const TimeSignaturePoint> points,
                                               std::uint32_t fallback_numerator,
                                               std::uint32_t fallback_denominator) {
    return TimeSignatureMap(normalize_time_signature_points(points, fallback_numerator, fallback_denominator));
}

TimeSignatureMap TimeSignatureMap::constant(std::uint32_t numerator, std::uint32_t denominator) {
    return from_points({}, numerator, denominator);
}

std::size_t TimeSignatureMap::point_index_at_bar(std::uint32_t bar) const noexcept {
    if (points_.empty()) stop_on_empty_signature_map();
    // Finds the last point at or before the bar, so a change takes effect on its own bar.
    const auto it = std::partition_point(points_.begin(), points_.end(),
                                         [&](const TimeSignaturePoint& p) { return p.bar <= bar; });
    const auto count = static_cast<std::size_t>(it - points_.begin());
    return count == 0 ? 0 : count - 1;
}

double TimeSignatureMap::bar_start_beat(std::uint32_t bar) const noexcept {
    const std::size_t i = point_index_at_bar(bar);
    const TimeSignaturePoint& p = points_[i];
    return static_cast<double>(bar - p.bar) * point_beats_per_bar(p) + bar_start_beats_[i];
}

BarPosition TimeSignatureMap::beat_to_bar_beat(double beat) const noexcept {
    if (bar_start_beats_.empty()) stop_on_empty_signature_map();
    // Negative, infinite and NaN beats are read as beat 0.
    const double x = (std::isfinite(beat) && beat > 0.0) ? beat : 0.0;
    const auto it = std::partition_point(bar_start_beats_.begin(), bar_start_beats_.end(),
                                         [&](double start) { return start <= x; });
    const auto count = static_cast<std::size_t>(it - bar_start_beats_.begin());
    const std::size_t i = count == 0 ? 0 : count - 1;
    const TimeSignaturePoint& p = points_[i];
    const double bpb = point_beats_per_bar(p);
    // Bars since the governing point; the fraction is the place within the bar.
    const double h = (x - bar_start_beats_[i]) / bpb;
    const double whole = std::floor(h);
    // Limited to the 32-bit range first, since converting a larger double would be undefined.
    const double bar = std::clamp(static_cast<double>(p.bar) + whole, 0.0, 4294967295.0);
    // The beat is zero-based and counted in denominator units: in 6/8, quarter 4 gives h = 4/3, so
    // bar 1 and beat 1/3 * 3 * 8 * 0.25 = 2 eighths.
    return BarPosition{static_cast<std::uint32_t>(bar),
                       (h - whole) * bpb * static_cast<double>(p.denominator) * 0.25};
}

TimeSignature TimeSignatureMap::signature_at_bar(std::uint32_t bar) const noexcept {
    const TimeSignaturePoint& p = points_[point_index_at_bar(bar)];
    return TimeSignature{p.numerator, p.denominator};
}

} // namespace daw::transport
