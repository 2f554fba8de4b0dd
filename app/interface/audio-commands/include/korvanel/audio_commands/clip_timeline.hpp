#pragma once
// Where a clip's commands place it, in samples at the engine rate: its tempo
// map (the fallback tempo at least 1 bpm), start and length (0 when it ends
// before it starts), its fade lengths and curves, a crossfade in beats
// winning over a fade in frames, and the gain shape a shape update sends.
// Pure functions, any thread; never fail.

#include <cstdint>

#include "daw/audio_graph/source_gain_shape.hpp"
#include "daw/transport/tempo_map.hpp"
#include "korvanel/audio_commands/clip_command_inputs.hpp"

namespace korvanel::audio_commands {

struct ClipTimeline {
    daw::transport::TempoMap tempo_map;
    std::uint32_t sample_rate = 0;
    double start_beat = 0.0;
    double length_beats = 0.0;
    std::uint64_t start_sample = 0;
    std::uint64_t length_samples = 0;
};

[[nodiscard]] ClipTimeline clip_timeline(const ClipTimelineArguments& arguments, std::uint32_t sample_rate);

// Fades as given: not yet limited to the clip's length.
struct ClipFades {
    std::uint64_t fade_in_samples = 0;
    std::uint64_t fade_out_samples = 0;
    project::FadeCurve fade_in_curve = project::FadeCurve::Linear;
    project::FadeCurve fade_out_curve = project::FadeCurve::Linear;
};

// A crossfade covers at most the clip; it takes its own curve, equal power
// when none is given; a plain fade is linear unless it names its curve.
[[nodiscard]] ClipFades clip_fades(const ClipFadeArguments& arguments, const ClipTimeline& timeline);

// The envelope's points in frames from the clip's first sample (none when absent).
[[nodiscard]] std::vector<daw::audio_graph::GainEnvelopePoint> clip_envelope_frames(
    const std::optional<std::vector<project::AudioClipGainPoint>>& envelope, const ClipTimeline& timeline);

// The update's gain (exactly 1 within single-precision epsilon of 0 dB),
// envelope and fades, each fade at most the clip's length.
[[nodiscard]] daw::audio_graph::SourceGainShape clip_gain_shape(const UpdateAudioClipShapeInput& input,
                                                              const ClipTimeline& timeline);

} // namespace korvanel::audio_commands
