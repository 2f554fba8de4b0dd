#include "daw/plugin_vst3/ara/musical_context.hpp"

#include "daw/transport/process_timeline.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace daw::plugin_vst3 {
namespace {

using transport::TempoCurve;
using transport::TempoMap;
using transport::TempoPoint;

// Splitting stops short of the limit so that the final point and the pieces
// still waiting always fit.
constexpr std::size_t kAraSplitLimit = kAraMaxSyncPoints - 3;
// A ramp flatter than this (bpm per beat) holds its tempo within rounding.
constexpr double kAraFlatRampBpmPerBeat = std::numeric_limits<double>::epsilon();
constexpr std::uint32_t kAraI32Max = std::numeric_limits<std::int32_t>::max();

std::string approximation_limit_text(double error_seconds) {
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, error_seconds, std::chars_format::fixed, 6);
    return "ARA linear tempo approximation exceeds " + std::to_string(kAraMaxSyncPoints) + " sync points at " +
           std::string(digits, written.ptr) + "s error";
}

// Splits the ramp p -> q until every piece between consecutive sync points
// keeps the seconds of its constant tempo within the error bound of the
// true curve. The pieces come off the stack left half first, so the beats
// are pushed in increasing order.
std::expected<void, std::string> push_ramp_sync_beats(const TempoMap& map, const TempoPoint& p, const TempoPoint& q,
                                                      std::vector<double>& beats) {
    std::vector<std::pair<double, double>> pieces{{p.beat, q.beat}};
    while (!pieces.empty()) {
        const auto [a, b] = pieces.back();
        pieces.pop_back();
        const double span = b - a;
        if (!std::isfinite(span) || !(span > 0.0)) {
            return std::unexpected("ARA tempo approximation span must be finite and positive");
        }
        const double sa = map.beats_to_seconds(a);
        const double sb = map.beats_to_seconds(b);
        const double slope = (sb - sa) / span; // seconds per beat of the piece's constant tempo
        if (!std::isfinite(slope) || !(slope > 0.0)) {
            return std::unexpected("ARA tempo approximation must advance in time");
        }
        const double bpm_a = map.bpm_at_beat(a);
        const double ramp = (map.bpm_at_beat(b) - bpm_a) / span;
        if (!std::isfinite(ramp)) return std::unexpected("ARA linear tempo slope must be finite");

        // The largest gap between the curve and the piece's chord lies where the
        // true tempo equals the piece's mean tempo.
        double error = 0.0;
        if (std::abs(ramp) > kAraFlatRampBpmPerBeat) {
            const double at = (60.0 / slope - bpm_a) / ramp;
            if (std::isfinite(at) && at > 0.0 && at < span) {
                error = std::abs(map.beats_to_seconds(a + at) - (sa + slope * at));
            }
        }
        if (error <= kAraMaxTempoApproximationErrorSeconds) {
            if (auto pushed = push_sync_beat(beats, b); !pushed) return pushed;
            continue;
        }
        if (beats.size() + pieces.size() > kAraSplitLimit) return std::unexpected(approximation_limit_text(error));
        const double mid = a + span * 0.5;
        if (!std::isfinite(mid) || !(mid > a) || !(mid < b)) {
            return std::unexpected("ARA linear tempo approximation cannot subdivide further");
        }
        pieces.emplace_back(mid, b);
        pieces.emplace_back(a, mid);
    }
    return {};
}

std::expected<std::vector<double>, std::string> compile_sync_beats(const TempoMap& map) {
    const auto points = map.points();
    if (points.empty()) return std::unexpected("ARA tempo map must contain a normalized point");
    std::vector<double> beats;
    beats.reserve(kAraMaxSyncPoints);
    beats.push_back(0.0);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const TempoPoint& p = points[i];
        const TempoPoint& q = points[i + 1];
        if (p.bpm == q.bpm || p.curve == TempoCurve::Step) {
            if (auto pushed = push_sync_beat(beats, q.beat); !pushed) return std::unexpected(std::move(pushed.error()));
        } else if (auto pushed = push_ramp_sync_beats(map, p, q, beats); !pushed) {
            return std::unexpected(std::move(pushed.error()));
        }
    }
    const double last = points.back().beat;
    const double final_beat = last + 1.0;
    if (!std::isfinite(final_beat) || !(final_beat > last)) {
        return std::unexpected("ARA tempo map cannot create a finite final sync point");
    }
    if (auto pushed = push_sync_beat(beats, final_beat); !pushed) return std::unexpected(std::move(pushed.error()));
    if (beats.size() < 2) return std::unexpected("ARA tempo map requires at least two sync points");
    return beats;
}

} // namespace

std::expected<void, std::string> push_sync_beat(std::vector<double>& beats, double x) {
    if (!std::isfinite(x) || x < 0.0) {
        return std::unexpected("ARA tempo sync point quarter position must be finite and non-negative");
    }
    if (!beats.empty() && !(x > beats.back())) {
        if (x == beats.back()) return {};
        return std::unexpected("ARA tempo sync points must be strictly increasing");
    }
    if (beats.size() >= kAraMaxSyncPoints) {
        return std::unexpected("ARA tempo map exceeds " + std::to_string(kAraMaxSyncPoints) + " sync points");
    }
    beats.push_back(x);
    return {};
}

std::expected<CompiledMusicalContext, std::string> CompiledMusicalContext::compile(
    const transport::ProcessTimeline& timeline) {
    const TempoMap& map = timeline.tempo_map();
    auto beats = compile_sync_beats(map);
    if (!beats) return std::unexpected(std::move(beats.error()));

    CompiledMusicalContext context;
    context.tempo_entries.reserve(beats->size());
    for (const double q : *beats) {
        const double seconds = map.beats_to_seconds(q);
        if (!std::isfinite(seconds)) return std::unexpected("ARA tempo sync point time must be finite");
        context.tempo_entries.push_back({seconds, q});
    }

    const auto& signatures = timeline.time_signatures();
    context.bar_signatures.reserve(signatures.points().size());
    for (const transport::TimeSignaturePoint& point : signatures.points()) {
        if (point.numerator > kAraI32Max) return std::unexpected("ARA bar signature numerator exceeds i32");
        if (point.denominator > kAraI32Max) return std::unexpected("ARA bar signature denominator exceeds i32");
        const double position = signatures.bar_start_beat(point.bar);
        if (!std::isfinite(position)) return std::unexpected("ARA bar signature position must be finite");
        context.bar_signatures.push_back(
            {static_cast<std::int32_t>(point.numerator), static_cast<std::int32_t>(point.denominator), position});
    }
    if (context.bar_signatures.empty()) return std::unexpected("ARA musical context requires a bar signature");
    context.revision = timeline.revision();
    return context;
}

} // namespace daw::plugin_vst3
