#include "daw/audio_graph/source_gain_shape.hpp"

#include <algorithm>
#include <cmath>

namespace daw::audio_graph {
namespace {

float shaped(SourceFadeCurve curve, float x) noexcept {
    switch (curve) {
    case SourceFadeCurve::Linear: return x;
    case SourceFadeCurve::EqualPower: return std::sin(x * 1.5707964f);
    case SourceFadeCurve::Exponential: return x * x;
    }
    return x;
}

} // namespace

float SourceGainShape::gain_at(std::uint64_t t, std::uint64_t clip_start, std::uint64_t clip_end) const noexcept {
    float g = gain;
    const std::uint64_t d = t - clip_start;
    if (!envelope.empty()) {
        const auto after = std::upper_bound(envelope.begin(), envelope.end(), d,
                                            [](std::uint64_t v, const GainEnvelopePoint& p) { return v < p.offset; });
        const auto k = static_cast<std::size_t>(after - envelope.begin());
        float e = 0;
        if (k == 0) {
            e = envelope.front().gain;
        } else if (k == envelope.size()) {
            e = envelope.back().gain;
        } else {
            const GainEnvelopePoint& p0 = envelope[k - 1];
            const GainEnvelopePoint& p1 = envelope[k];
            e = p0.gain + (p1.gain - p0.gain) *
                              (static_cast<float>(d - p0.offset) / static_cast<float>(p1.offset - p0.offset));
        }
        g *= e;
    }
    if (fade_in_samples != 0 && d < fade_in_samples) {
        g *= shaped(fade_in_curve, static_cast<float>(d) / static_cast<float>(fade_in_samples));
    }
    if (fade_out_samples != 0 && clip_end - t <= fade_out_samples) {
        g *= shaped(fade_out_curve, static_cast<float>(clip_end - t - 1) / static_cast<float>(fade_out_samples));
    }
    return g;
}

} // namespace daw::audio_graph
