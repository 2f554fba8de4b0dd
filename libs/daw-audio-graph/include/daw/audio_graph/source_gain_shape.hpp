#pragma once
// The clip gain, gain envelope and fades shared by the clip sources. A plain
// value built on a control thread; `gain_at` and `add_gained` are
// allocation-free and lock-free for the audio thread. Callers ask only for
// clip_start <= t < clip_end.

#include <cstdint>
#include <span>
#include <vector>

namespace daw::audio_graph {

struct GainEnvelopePoint {
    std::uint64_t offset = 0; // samples from the clip start
    float gain = 1.0f;        // linear
};

// The project's fade curves in the same order: "linear", "equalPower", "exponential".
enum class SourceFadeCurve : std::uint8_t { Linear = 0, EqualPower = 1, Exponential = 2 };

struct SourceGainShape {
    std::vector<GainEnvelopePoint> envelope; // sorted by offset; may be empty
    std::uint64_t fade_in_samples = 0;
    std::uint64_t fade_out_samples = 0;
    float gain = 1.0f;
    SourceFadeCurve fade_in_curve = SourceFadeCurve::Linear;
    SourceFadeCurve fade_out_curve = SourceFadeCurve::Linear;

    // Whether the gain varies over the clip; without it the constant `gain` applies.
    [[nodiscard]] bool has_shape() const noexcept {
        return !envelope.empty() || fade_in_samples != 0 || fade_out_samples != 0;
    }

    // The gain factor of the sample at timeline position t.
    [[nodiscard]] float gain_at(std::uint64_t t, std::uint64_t clip_start, std::uint64_t clip_end) const noexcept;

    // Adds the interleaved stereo frames of `in`, the first at timeline
    // position `first`, into `out` (as long), each scaled by `gain_at` of its
    // position with the same arithmetic. Only the fades and the envelope's
    // ramps are computed frame by frame; between them one gain scales a span.
    void add_gained(std::span<const float> in, std::span<float> out, std::uint64_t first, std::uint64_t clip_start,
                    std::uint64_t clip_end) const noexcept;
};

} // namespace daw::audio_graph
