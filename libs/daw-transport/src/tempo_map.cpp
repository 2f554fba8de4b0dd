#include "daw/transport/tempo_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "daw/core/fatal_invariant.hpp"

namespace daw::transport {

namespace {

constexpr double kDefaultBpm = 120.0;

// A tempo must survive narrowing to the 32-bit float that plug-ins receive each
// block as a positive, finite, normal value; anything else in a document would
// otherwise stop the engine when the first block is rendered.
bool is_usable_bpm(double bpm) noexcept {
    return bpm >= static_cast<double>(std::numeric_limits<float>::min()) &&
           bpm <= static_cast<double>(std::numeric_limits<float>::max());
}

bool is_usable_beat(double beat) noexcept { return std::isfinite(beat) && beat >= 0.0; }

// The ramp slope k in bpm per beat, or 0 when the segment is no usable ramp.
// The closed forms divide 60 and the start tempo by k, so both quotients must
// stay finite for the ramp to be integrated; a flatter or steeper segment holds
// its start tempo instead.
double ramp_slope(const TempoPoint& p, const TempoPoint& q) noexcept {
    if (p.curve != TempoCurve::Linear || q.bpm == p.bpm || !(q.beat > p.beat)) return 0.0;
    const double k = (q.bpm - p.bpm) / (q.beat - p.beat);
    if (!std::isfinite(k) || k == 0.0 || !std::isfinite(60.0 / k) || !std::isfinite(p.bpm / k)) return 0.0;
    return k;
}

// The number of entries <= x minus one, or 0 when none is: a value on an entry
// belongs to the segment that starts there, one before the first entry (or NaN)
// to the first segment.
// The time from a ramp's start p to `beats` inside it. Toward a far smaller
// tempo, 1 + k * d / bpm(p) cancels to nothing near the ramp's end, so there the
// tempo is taken from the end point (a sum of positive terms) and its ratio to
// the start tempo is logged directly; elsewhere log1p keeps small ramps exact.
double ramp_seconds(const TempoPoint& p, const TempoPoint& q, double k, double beats) noexcept {
    const double x = (beats - p.beat) * k / p.bpm;
    if (x >= -0.5) return std::log1p(x) * (60.0 / k);
    const double bpm = q.bpm - k * (q.beat - beats);
    return std::log(bpm / p.bpm) * (60.0 / k);
}

// Times and beats past the range of a double hold at its largest value, so a
// map that spans more than a double can count still converts monotonically.
double saturated(double v) noexcept { return std::min(v, std::numeric_limits<double>::max()); }

template <typename Range, typename Key>
std::size_t governing_index(const Range& entries, double x, Key key) noexcept {
    const auto it = std::partition_point(entries.begin(), entries.end(),
                                         [&](const auto& e) { return key(e) <= x; });
    const auto count = static_cast<std::size_t>(it - entries.begin());
    return count == 0 ? 0 : count - 1;
}

[[noreturn]] void stop_on_empty_map() noexcept { daw::core::fatal_invariant("tempo map must hold at least one point"); }

} // namespace

std::vector<TempoPoint> normalize_tempo_points(std::span<const TempoPoint> points, double fallback_bpm) {
    const double fallback = is_usable_bpm(fallback_bpm) ? fallback_bpm : kDefaultBpm;

    std::vector<TempoPoint> kept;
    kept.reserve(points.size());
    for (const TempoPoint& p : points) {
        if (!is_usable_beat(p.beat) || !is_usable_bpm(p.bpm)) continue;
        TempoPoint point = p;
        point.beat += 0.0; // -0 becomes 0
        kept.push_back(point);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TempoPoint& a, const TempoPoint& b) { return a.beat < b.beat; });

    std::vector<TempoPoint> result;
    result.reserve(kept.size() + 1);
    for (const TempoPoint& p : kept) {
        if (!result.empty() && result.back().beat == p.beat) {
            result.back() = p;
        } else {
            result.push_back(p);
        }
    }
    if (result.empty()) {
        result.push_back(TempoPoint{0.0, fallback, TempoCurve::Step});
    } else if (result.front().beat > 0.0) {
        result.insert(result.begin(), TempoPoint{0.0, result.front().bpm, TempoCurve::Step});
    }
    return result;
}

TempoMap::TempoMap() : TempoMap(normalize_tempo_points({}, kDefaultBpm)) {}

TempoMap::TempoMap(std::vector<TempoPoint> points) : points_(std::move(points)) {
    const std::size_t n = points_.size();
    point_seconds_.assign(n, 0.0);
    ramp_slopes_.assign(n, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) ramp_slopes_[i] = ramp_slope(points_[i], points_[i + 1]);
    for (std::size_t i = 1; i < n; ++i) {
        const TempoPoint& p = points_[i - 1];
        const TempoPoint& q = points_[i];
        const double k = ramp_slopes_[i - 1];
        const double duration = k != 0.0 ? ramp_seconds(p, q, k, q.beat) : (q.beat - p.beat) * 60.0 / p.bpm;
        point_seconds_[i] = saturated(point_seconds_[i - 1] + duration);
    }
    constant_bpm_ = std::all_of(points_.begin(), points_.end(),
                                [&](const TempoPoint& p) { return p.bpm == points_.front().bpm; });
    if (n > 0) seconds_per_beat_ = 60.0 / points_.front().bpm;
}

TempoMap TempoMap::from_points(std::span<const TempoPoint> points, double fallback_bpm) {
    return TempoMap(normalize_tempo_points(points, fallback_bpm));
}

TempoMap TempoMap::constant(double bpm) { return from_points({}, bpm); }

const TempoPoint& TempoMap::first_point() const noexcept {
    if (points_.empty()) stop_on_empty_map();
    return points_.front();
}

std::size_t TempoMap::point_index_at_beat(double beat) const noexcept {
    if (points_.empty()) stop_on_empty_map();
    return governing_index(points_, beat, [](const TempoPoint& p) { return p.beat; });
}

std::size_t TempoMap::point_index_at_seconds(double seconds) const noexcept {
    if (point_seconds_.empty()) stop_on_empty_map();
    return governing_index(point_seconds_, seconds, [](double s) { return s; });
}

double TempoMap::bpm_at_beat(double beat) const noexcept {
    const std::size_t i = point_index_at_beat(beat);
    const TempoPoint& p = points_[i];
    if (ramp_slopes_[i] == 0.0) return p.bpm;
    const TempoPoint& q = points_[i + 1];
    const double x = (std::isnan(beat) || beat > q.beat) ? q.beat : beat;
    const double length = q.beat - p.beat;
    if (!(x >= p.beat)) return p.bpm + (x - p.beat) * (q.bpm - p.bpm) / length; // extended backwards
    // Measured from the slower end the sum cannot cancel below that end's
    // tempo, and rounding must not carry it past the faster end.
    const double bpm = q.bpm < p.bpm ? q.bpm + (q.beat - x) * (p.bpm - q.bpm) / length
                                     : p.bpm + (x - p.beat) * (q.bpm - p.bpm) / length;
    return std::min(bpm, std::max(p.bpm, q.bpm));
}

double TempoMap::beats_to_seconds(double beats) const noexcept {
    if (!std::isfinite(beats) || !(beats > 0.0)) return 0.0;
    const std::size_t i = point_index_at_beat(beats);
    const TempoPoint& p = points_[i];
    const double k = ramp_slopes_[i];
    if (k != 0.0) return saturated(point_seconds_[i] + ramp_seconds(p, points_[i + 1], k, beats));
    return saturated(point_seconds_[i] + (beats - p.beat) * 60.0 / p.bpm);
}

double TempoMap::seconds_to_beats(double seconds) const noexcept {
    if (!std::isfinite(seconds) || !(seconds > 0.0)) return 0.0;
    const std::size_t i = point_index_at_seconds(seconds);
    const TempoPoint& p = points_[i];
    const double r = seconds - point_seconds_[i];
    const double k = ramp_slopes_[i];
    // Rounding may carry the inverse a little past the ramp's end; the next point owns that beat.
    if (k != 0.0) return std::min(p.beat + std::expm1(r * k / 60.0) * (p.bpm / k), points_[i + 1].beat);
    return saturated(r * p.bpm / 60.0 + p.beat);
}

double TempoMap::samples_to_beats(std::uint64_t sample, std::uint32_t sample_rate) const noexcept {
    if (sample_rate == 0) return 0.0;
    const TempoPoint& first = first_point();
    const double seconds = static_cast<double>(sample) / static_cast<double>(sample_rate);
    if (constant_bpm_) return seconds * (first.bpm / 60.0);
    return seconds_to_beats(seconds);
}

void TempoMap::push_ramp_subdivision_beats(std::vector<double>& out, double start, double end, double step) const {
    if (!(end > start) || !(step > 0.0)) return;
    std::size_t budget = kMaxRampSubdivisionBeats;
    for (std::size_t i = 0; i + 1 < points_.size() && budget > 0; ++i) {
        if (ramp_slopes_[i] == 0.0) continue;
        const TempoPoint& p = points_[i];
        const TempoPoint& q = points_[i + 1];
        const double lo = std::max(start, p.beat);
        const double hi = std::min(end, q.beat);
        if (lo >= hi) continue;

        const double length = q.beat - p.beat;
        const double parts = std::max(std::ceil(length / step), 1.0);
        constexpr double kTwoTo64 = 18446744073709551616.0;
        const std::uint64_t n =
            parts >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(parts);
        if (n < 2) continue;

        // Cut j lies at j * (length / n) + beat(p), which never decreases with
        // j, so the cuts inside (lo, hi) form one run of j found by bisection:
        // a long ramp costs only what it contributes to the range.
        const double part = length / static_cast<double>(n);
        const auto cut = [&](std::uint64_t j) { return static_cast<double>(j) * part + p.beat; };
        const auto first_index = [&](auto&& beyond) {
            std::uint64_t a = 1, b = n; // the first j in [1, n) with beyond(j), or n
            while (a < b) {
                const std::uint64_t mid = a + (b - a) / 2;
                if (beyond(mid)) b = mid; else a = mid + 1;
            }
            return a;
        };
        const std::uint64_t first = first_index([&](std::uint64_t j) { return cut(j) > lo; });
        const std::uint64_t stop = first_index([&](std::uint64_t j) { return !(cut(j) < hi); });
        for (std::uint64_t j = first; j < stop && budget > 0; ++j, --budget) out.push_back(cut(j));
    }
}

} // namespace daw::transport
