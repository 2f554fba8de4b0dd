#pragma once
// A clip's gain envelope in the form the clip sources take: points at sample
// frames counted from the clip's first timeline sample (through the tempo map),
// with linear gains, in frame order, the later of two points on one frame
// winning. A pure function on the calling thread.

#include <cstdint>
#include <span>
#include <vector>

#include "daw/audio_graph/source_gain_shape.hpp"
#include "daw/transport/tempo_map.hpp"
#include "korvanel/project/audio_clip.hpp"

namespace korvanel::audio_clip::clip_gain_envelope {

// A point at a negative beat lands on the clip's first frame.
[[nodiscard]] std::vector<daw::audio_graph::GainEnvelopePoint> envelope_frames_with_map(
    std::span<const project::AudioClipGainPoint> points, const daw::transport::TempoMap& tempo_map,
    std::uint64_t clip_start_sample, std::uint32_t sample_rate, double clip_start_beat);

} // namespace korvanel::audio_clip::clip_gain_envelope
