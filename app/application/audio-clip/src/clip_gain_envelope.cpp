/*
 * Turns a clip's gain points, given in beats and decibels, into linear gains at sample offsets
 * from the clip start, in ascending order with one point per offset. Each point is converted at
 * its own place on the timeline, so tempo changes inside the clip move the points after them.
 */
#include "korvanel/audio_clip/clip_gain_envelope.hpp"

#include <algorithm>
#include <cmath>

namespace korvanel::audio_clip::clip_gain_envelope {

std::vector<daw::audio_graph::GainEnvelopePoint> envelope_frames_with_map(
    std::span<const project::AudioClipGainPoint> points, const daw::transport::TempoMap& tempo_map,
    std::uint64_t clip_start_sample, std::uint32_t sample_rate, double clip_start_beat) {
    std::vector<daw::audio_graph::GainEnvelopePoint> frames;
    frames.reserve(points.size());
    for (const project::AudioClipGainPoint& point : points) {
        const std::uint64_t at = tempo_map.beats_to_samples(sample_rate, std::max(point.beat, 0.0) + clip_start_beat);
        // The offsets are unsigned, so a point at or before the clip start becomes 0 instead of
        // wrapping around. A gain of −20 dB becomes 0.1.
        frames.push_back({at > clip_start_sample ? at - clip_start_sample : 0,
                          std::pow(10.0f, point.gain_db / 20.0f)});
    }
    // Must be stable: points on one offset keep their given order, on which the merge below
    // relies.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    // Of points on one frame the one given last wins.
    std::vector<daw::audio_graph::GainEnvelopePoint> kept;
    kept.reserve(frames.size());
    for (const auto& point : frames) {
        if (!kept.empty() && kept.back().offset == point.offset) {
            kept.back() = point;
        } else {
            kept.push_back(point);
        }
    }
    return kept;
}

} // namespace korvanel::audio_clip::clip_gain_envelope
