/*
 * Turns a timeline into the tempo and bar signature entries of an ARA musical context. Tempo
 * becomes a list of beat and second pairs with a constant tempo between neighbours, so ramps are
 * cut into pieces until each is close enough to the true curve. compile_sync_beats gathers these
 * pairs, with push_sync_beat enforcing order and the size limit, and compile then adds the
 * signatures and the revision. The first failure ends the compilation with its text.
 */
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
// Kept unsigned so that signature values can be compared with it before they are narrowed.
constexpr std::uint32_t kAraI32Max = std::numeric_limits<std::int32_t>::max();

std::string approximation_limit_text(double error_seconds) {
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, error_seconds, std::chars_format::fixed, 6);
    return "ARA linear tempo approximation exceeds " + std::to_string(kAraMaxSyncPoints) + " sync points at " +
           std::string(digits, written.ptr) + "s error";
}

// The sync beats and, beside each, its seconds on the curve, so that no
// point's time is looked up twice.
struct TimedSyncBeats {
    std::vector<double> beats;
    std::vector<double> seconds;

    std::expected<void, std::string> push(double beat, double seconds_at_beat) {
        if (auto pushed = push_sync_beat(beats, beat); !pushed) return pushed;
        // push_sync_beat accepts a repeated beat without storing it. Adding seconds only when
        // beats grew keeps both lists the same length and index i the same point.
        if (seconds.size() < beats.size()) seconds.push_back(seconds_at_beat);
        return {};
    }
};

// A piece of a ramp with the curve's seconds and tempo at both ends.
struct RampPiece {
    double a, b;
    double seconds_a, seconds_b;
    double bpm_a, bpm_b;
};

// Splits the ramp p -> q until every piece between consecutive sync points
// keeps the seconds of its constant tempo within the error bound of the
// true curve. The pieces come off the stack left half first, so the beats
// are pushed in increasing order.
std::expected<void, std::string> push_ramp_sync_beats(const TempoMap& map, const TempoPoint& p, const TempoPoint& q,
                                                      TimedSyncBeats& sync) {
    std::vector<RampPiece> pieces{{p.beat, q.beat, map.beats_to_seconds(p.beat), map.beats_to_seconds(q.beat),
                                   map.bpm_at_beat(p.beat), map.bpm_at_beat(q.beat)}};
    while (!pieces.empty()) {
        const RampPiece piece = pieces.back();
        pieces.pop_back();
        const double span = piece.b - piece.a;
        // Written as a negated comparison so that NaN is refused as well; it also keeps the
        // divisions below from dividing by zero.
        if (!std::isfinite(span) || !(span > 0.0)) {
            return std::unexpected("ARA tempo approximation span must be finite and positive");
        }
        // Seconds per beat of the piece's constant tempo.
        const double slope = (piece.seconds_b - piece.seconds_a) / span;
        if (!std::isfinite(slope) || !(slope > 0.0)) {
            return std::unexpected("ARA tempo approximation must advance in time");
        }
        const double ramp = (piece.bpm_b - piece.bpm_a) / span;
        if (!std::isfinite(ramp)) return std::unexpected("ARA linear tempo slope must be finite");

        // The largest gap between the curve and the piece's chord lies where the
        // true tempo equals the piece's mean tempo.
        double error = 0.0;
        if (std::abs(ramp) > kAraFlatRampBpmPerBeat) {
            // The mean tempo is 60 / slope. From 120 to 60 bpm, linear over 4 beats, the piece
            // takes about 2.773 s: slope 0.693, mean tempo 86.6 bpm, reached 2.23 beats in. The
            // curve is at 1.307 s there and the chord at 1.545 s, an error of about 0.239 s.
            const double at = (60.0 / slope - piece.bpm_a) / ramp;
            // If rounding puts the point outside the piece, the error stays zero and the piece is
            // accepted, as a flat one is.
            if (std::isfinite(at) && at > 0.0 && at < span) {
                error = std::abs(map.beats_to_seconds(piece.a + at) - (piece.seconds_a + slope * at));
            }
        }
        if (error <= kAraMaxTempoApproximationErrorSeconds) {
            // Only the right end is stored, because a piece's left end is the right end of the
            // piece before it.
            if (auto pushed = sync.push(piece.b, piece.seconds_b); !pushed) return pushed;
            continue;
        }
        // Each waiting piece needs at least one point. A split adds two pieces, so a total at the
        // limit of maximum minus 3 grows to maximum minus 1, which leaves one place for the final
        // beat.
        if (sync.beats.size() + pieces.size() > kAraSplitLimit) {
            return std::unexpected(approximation_limit_text(error));
        }
        const double mid = piece.a + span * 0.5;
        // Once the ends are neighbouring doubles, the midpoint rounds onto one of them and
        // splitting would never end.
        if (!std::isfinite(mid) || !(mid > piece.a) || !(mid < piece.b)) {
            return std::unexpected("ARA linear tempo approximation cannot subdivide further");
        }
        const double seconds_mid = map.beats_to_seconds(mid);
        const double bpm_mid = map.bpm_at_beat(mid);
        pieces.push_back({mid, piece.b, seconds_mid, piece.seconds_b, bpm_mid, piece.bpm_b});
        pieces.push_back({piece.a, mid, piece.seconds_a, seconds_mid, piece.bpm_a, bpm_mid});
    }
    return {};
}

std::expected<TimedSyncBeats, std::string> compile_sync_beats(const TempoMap& map) {
    const auto points = map.points();
    if (points.empty()) return std::unexpected("ARA tempo map must contain a normalized point");
    TimedSyncBeats sync;
    sync.beats.reserve(kAraMaxSyncPoints);
    sync.seconds.reserve(kAraMaxSyncPoints);
    // The list starts at beat 0; a later point at the same beat is dropped as a duplicate.
    if (auto pushed = sync.push(0.0, map.beats_to_seconds(0.0)); !pushed) return std::unexpected(pushed.error());
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const TempoPoint& p = points[i];
        const TempoPoint& q = points[i + 1];
        // Equal tempos or a step hold one tempo up to the next point, so a single sync point
        // describes the stretch exactly. Only a real ramp needs splitting.
        const auto pushed = p.bpm == q.bpm || p.curve == TempoCurve::Step
                                ? sync.push(q.beat, map.beats_to_seconds(q.beat))
                                : push_ramp_sync_beats(map, p, q, sync);
        if (!pushed) return std::unexpected(pushed.error());
    }
    const double last = points.back().beat;
    // Adds a point one beat later, so that the last tempo also has two points to define it; a map
    // with a single point at beat 0 yields beats 0 and 1. At a last beat of 2^53, adding 1 no
    // longer changes the double, and the map is refused.
    const double final_beat = last + 1.0;
    if (!std::isfinite(final_beat) || !(final_beat > last)) {
        return std::unexpected("ARA tempo map cannot create a finite final sync point");
    }
    if (auto pushed = sync.push(final_beat, map.beats_to_seconds(final_beat)); !pushed) {
        return std::unexpected(pushed.error());
    }
    if (sync.beats.size() < 2) return std::unexpected("ARA tempo map requires at least two sync points");
    return sync;
}

} // namespace

std::expected<void, std::string> push_sync_beat(std::vector<double>& beats, double x) {
    if (!std::isfinite(x) || x < 0.0) {
        return std::unexpected("ARA tempo sync point quarter position must be finite and non-negative");
    }
    // With beats {0, 4}, pushing 4 succeeds without a change, 3 is refused and 5 is appended.
    // Duplicates are handled before the size check, so they pass even when the list is full.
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
    const auto sync = compile_sync_beats(timeline.tempo_map());
    if (!sync) return std::unexpected(sync.error());

    CompiledMusicalContext context;
    context.tempo_entries.reserve(sync->beats.size());
    for (std::size_t i = 0; i < sync->beats.size(); ++i) {
        // Beats were checked when pushed, but their seconds come straight from the map and are
        // checked here.
        if (!std::isfinite(sync->seconds[i])) return std::unexpected("ARA tempo sync point time must be finite");
        context.tempo_entries.push_back({sync->seconds[i], sync->beats[i]});
    }

    const auto& signatures = timeline.time_signatures();
    context.bar_signatures.reserve(signatures.points().size());
    for (const transport::TimeSignaturePoint& point : signatures.points()) {
        // Tested before the cast below, where a value such as 2147483648 would turn negative.
        if (point.numerator > kAraI32Max) return std::unexpected("ARA bar signature numerator exceeds i32");
        if (point.denominator > kAraI32Max) return std::unexpected("ARA bar signature denominator exceeds i32");
        // Signatures are placed by bar number in the timeline, while the entry needs the beat at
        // which that bar starts.
        const double position = signatures.bar_start_beat(point.bar);
        if (!std::isfinite(position)) return std::unexpected("ARA bar signature position must be finite");
        context.bar_signatures.push_back(
            {static_cast<std::int32_t>(point.numerator), static_cast<std::int32_t>(point.denominator), position});
    }
    if (context.bar_signatures.empty()) return std::unexpected("ARA musical context requires a bar signature");
    // Carries over the timeline's revision, so the result can be matched to the timeline it was
    // compiled from.
    context.revision = timeline.revision();
    return context;
}

} // namespace daw::plugin_vst3
