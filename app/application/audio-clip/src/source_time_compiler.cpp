/*
 * Turns a clip's warp settings into a map from timeline samples to positions in the decoded
 * source, made of segments with a constant rate. The warp first becomes anchors, which pair a clip
 * beat with a source frame; the clip is then cut at the beats where the anchors or the tempo map
 * may change slope. For each piece the tempo map gives the timeline positions of both ends and the
 * anchors give the source frames, and the quotient of the two spans is the rate. Unusable input or
 * a rate that is not positive gives no map rather than a partial one.
 */
#include "korvanel/audio_clip/source_time_compiler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace korvanel::audio_clip::source_time_compiler {
namespace {

using daw::audio_graph::SourceTimeSegment;

// Step in beats for cutting tempo ramps: a segment has one rate, so a ramp is approximated by
// short pieces.
constexpr double kRampStepBeats = 0.25;
// Breakpoints no further apart than this count as one, so an anchor that falls on a tempo point
// adds no sliver of a segment.
constexpr double kSameBeat = 1e-9;

struct Anchor {
    double beat;   // from the clip start
    double source; // frame of the decoded samples
};

// Rounded half away from zero; negative or NaN gives 0, too large the largest.
std::uint64_t to_sample(double position) {
    if (!(position > 0.0)) return 0;
    const double rounded = std::round(position);
    // 2^64 is the first double beyond the range, and converting it to the integer type would be
    // undefined.
    if (rounded >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::optional<std::vector<Anchor>> anchors_of(const project::AudioClipWarp& warp, double length,
                                              std::int64_t source_offset, std::uint32_t sample_rate,
                                              std::uint32_t source_sample_rate) {
    if (warp.mode == project::WarpMode::Follow) {
        if (!warp.source_bpm || !std::isfinite(*warp.source_bpm) || !(*warp.source_bpm > 0.0)) return std::nullopt;
        // Two anchors are enough for a single tempo: at 120 bpm and 48000 Hz, a clip of 4 beats
        // ends 4 * 60 / 120 * 48000 = 96000 frames after the offset.
        const auto offset = static_cast<double>(source_offset);
        // One beat of the source at its own tempo spans 60 / bpm seconds of audio.
        return std::vector<Anchor>{{0.0, offset}, {length, offset + length * 60.0 / *warp.source_bpm * sample_rate}};
    }
    // `source_at` interpolates between a pair of anchors, so it relies on there being at least
    // two.
    if (!warp.markers || warp.markers->size() < 2) return std::nullopt;
    const double beat_offset = warp.marker_beat_offset.value_or(0.0);
    std::vector<Anchor> anchors;
    anchors.reserve(warp.markers->size());
    for (const project::AudioWarpMarker& marker : *warp.markers) {
        // Marker frames count at the file's own rate and are scaled to the decoded one: frame
        // 44100 of a 44100 Hz file becomes 48000 at 48000 Hz.
        anchors.push_back({marker.beat + beat_offset,
                           static_cast<double>(marker.source_frame) * sample_rate / source_sample_rate});
    }
    return anchors;
}

// Linear through the anchor pair around `beat`, extended beyond the first and
// the last pair. The anchors keep their stored order.
double source_at(const std::vector<Anchor>& anchors, double beat) {
    const auto after =
        std::find_if(anchors.begin(), anchors.end(), [beat](const Anchor& anchor) { return anchor.beat > beat; });
    // The clamp makes beats before the first anchor use the first pair and beats after the last
    // use the last pair. Should such a pair share one beat, the division gives a value that is not
    // finite, and the caller's check of the rate turns it down.
    const std::size_t upper =
        std::clamp<std::size_t>(static_cast<std::size_t>(after - anchors.begin()), 1, anchors.size() - 1);
    const Anchor& a = anchors[upper - 1];
    const Anchor& b = anchors[upper];
    return a.source + (b.source - a.source) * (beat - a.beat) / (b.beat - a.beat);
}

std::vector<double> breakpoints_of(const std::vector<Anchor>& anchors, double start_beat, double length,
                                   const daw::transport::TempoMap& tempo_map) {
    // Both clip ends are always breakpoints; the tempo map's beats are shifted by `start_beat`
    // below, because the result counts from the clip start.
    std::vector<double> beats = {0.0, length};
    const auto inside = [length](double beat) { return beat > 0.0 && beat < length; };
    for (const Anchor& anchor : anchors) {
        if (inside(anchor.beat)) beats.push_back(anchor.beat);
    }
    for (const daw::transport::TempoPoint& point : tempo_map.points()) {
        if (inside(point.beat - start_beat)) beats.push_back(point.beat - start_beat);
    }
    std::vector<double> ramp_cuts;
    tempo_map.push_ramp_subdivision_beats(ramp_cuts, start_beat, start_beat + length, kRampStepBeats);
    for (double cut : ramp_cuts) {
        if (inside(cut - start_beat)) beats.push_back(cut - start_beat);
    }
    std::sort(beats.begin(), beats.end());
    std::vector<double> kept;
    kept.reserve(beats.size());
    for (double beat : beats) {
        if (kept.empty() || beat - kept.back() > kSameBeat) kept.push_back(beat);
    }
    return kept;
}

} // namespace

std::optional<daw::audio_graph::SourceTimeMap> compile_source_time_map(const project::AudioClipWarp& warp,
                                                                      double start_beat, double length_beats,
                                                                      std::int64_t source_offset,
                                                                      std::uint32_t sample_rate,
                                                                      std::uint32_t source_sample_rate,
                                                                      const daw::transport::TempoMap& tempo_map) {
    if (sample_rate == 0 || source_sample_rate == 0) return std::nullopt;
    if (!std::isfinite(length_beats) || !(length_beats > 0.0) || warp.mode == project::WarpMode::Off) {
        return std::nullopt;
    }
    const auto anchors = anchors_of(warp, length_beats, source_offset, sample_rate, source_sample_rate);
    if (!anchors) return std::nullopt;
    const std::vector<double> beats = breakpoints_of(*anchors, start_beat, length_beats, tempo_map);

    std::vector<SourceTimeSegment> segments;
    std::optional<std::uint64_t> last_end;
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
        const double a = beats[i];
        const double b = beats[i + 1];
        const double t_a = tempo_map.beats_to_seconds(start_beat + a) * sample_rate;
        const double t_b = tempo_map.beats_to_seconds(start_beat + b) * sample_rate;
        const std::uint64_t end = to_sample(t_b);
        // Each segment starts where the last one ended, so rounding leaves no gaps.
        const std::uint64_t start = last_end.value_or(to_sample(t_a));
        // A very short piece can round to no samples at all. Skipping it leaves `last_end` alone,
        // so the next piece still joins on without a gap.
        if (start >= end) continue;
        const double source_a = source_at(*anchors, a);
        const double rate = (source_at(*anchors, b) - source_a) / (t_b - t_a);
        if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
        // The source position is moved from the exact `t_a` to the rounded start: with t_a =
        // 100.4, start = 100 and a rate of 2, it lies 0.8 frames before `source_a`.
        segments.push_back({start, end, source_a + (static_cast<double>(start) - t_a) * rate, rate});
        last_end = end;
    }
    auto map = daw::audio_graph::SourceTimeMap::create(std::move(segments));
    if (!map) return std::nullopt;
    return std::move(*map);
}

} // namespace korvanel::audio_clip::source_time_compiler
