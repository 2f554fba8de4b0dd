#include "daw/audio_graph/source_gain_shape.hpp"

#include <daw/core/processor_kernel_choice.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

// The envelope's value `d` frames into the clip between the points p0 and p1
// (p0.offset <= d < p1.offset), exactly as gain_at computes it.
float envelope_ramp(const GainEnvelopePoint& p0, const GainEnvelopePoint& p1, std::uint64_t d) noexcept {
    return p0.gain +
           (p1.gain - p0.gain) * (static_cast<float>(d - p0.offset) / static_cast<float>(p1.offset - p0.offset));
}

// Eight samples at a time through the compiler's vector extension (the loop
// is not vectorised on its own: `in` and `out` may alias); each sample gets
// the one product and sum the scalar form gives it, in every build.
//
// The source's samples of the next block are fetched while this block's are
// summed, `samples` further on: the mixer renders its sources one after
// another, so by the time it comes back to this one they have long arrived,
// where a fetch a few lines ahead would still wait for memory at the start of
// every block.
[[gnu::always_inline]] inline void add_scaled_frames_body(const float* in, float* out, std::uint64_t frames,
                                                           float g) noexcept {
    using Floats8 = float __attribute__((vector_size(32)));
    constexpr std::uint64_t kLine = 64;
    const std::uint64_t samples = 2 * frames;
    const std::uint64_t whole = samples / 8 * 8;
    const std::uintptr_t ahead = samples * sizeof(float);
    const Floats8 gain = {g, g, g, g, g, g, g, g};
    for (std::uint64_t i = 0; i < whole; i += 8) {
        // A prefetch never faults; the address is formed as an integer because it may lie past the audio.
        if ((i * sizeof(float)) % kLine == 0) {
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(in + i) + ahead));
        }
        Floats8 x;
        Floats8 y;
        std::memcpy(&x, in + i, sizeof x);
        std::memcpy(&y, out + i, sizeof y);
        y += x * gain;
        std::memcpy(out + i, &y, sizeof y);
    }
    for (std::uint64_t i = whole; i < samples; ++i) out[i] += in[i] * g;
}

void add_scaled_frames_baseline(const float* in, float* out, std::uint64_t frames, float g) noexcept {
    add_scaled_frames_body(in, out, frames, g);
}

[[gnu::target("avx2")]] void add_scaled_frames_avx2(const float* in, float* out, std::uint64_t frames,
                                                    float g) noexcept {
    add_scaled_frames_body(in, out, frames, g);
}

const auto kAddScaledFrames = daw::core::kernel_for_processor(&add_scaled_frames_avx2, &add_scaled_frames_baseline);

void add_scaled_frames(const float* in, float* out, std::uint64_t frames, float g) noexcept {
    kAddScaledFrames(in, out, frames, g);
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
            e = envelope_ramp(p0, p1, d);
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

void SourceGainShape::add_gained(std::span<const float> in, std::span<float> out, std::uint64_t first,
                                 std::uint64_t clip_start, std::uint64_t clip_end) const noexcept {
    const std::uint64_t frames = std::min(in.size(), out.size()) / 2;
    const float* src = in.data();
    float* dst = out.data();
    if (!has_shape()) {
        add_scaled_frames(src, dst, frames, gain);
        return;
    }
    // Positions below are frames from the clip start, as gain_at counts them.
    std::uint64_t d = first - clip_start;
    const std::uint64_t end = d + frames;
    const std::uint64_t length = clip_end - clip_start;
    const std::uint64_t fade_out_from = fade_out_samples == 0            ? std::numeric_limits<std::uint64_t>::max()
                                        : fade_out_samples >= length ? 0
                                                                     : length - fade_out_samples;
    // The first envelope point after d: points [0, next) lie at or before it.
    std::size_t next = static_cast<std::size_t>(
        std::upper_bound(envelope.begin(), envelope.end(), d,
                         [](std::uint64_t v, const GainEnvelopePoint& p) { return v < p.offset; }) -
        envelope.begin());
    while (d < end) {
        const bool fading_in = fade_in_samples != 0 && d < fade_in_samples;
        const bool fading_out = d >= fade_out_from;
        const bool ramp = next > 0 && next < envelope.size();
        std::uint64_t stop = end;
        if (fading_in) stop = std::min(stop, fade_in_samples);
        if (!fading_out) stop = std::min(stop, fade_out_from);
        if (next < envelope.size()) stop = std::min(stop, envelope[next].offset);
        const std::uint64_t count = stop - d;
        // The envelope held before its first point or after its last.
        const float held = envelope.empty() ? 1.0f : envelope[next == 0 ? 0 : envelope.size() - 1].gain;
        if (!fading_in && !fading_out && !ramp) {
            add_scaled_frames(src, dst, count, envelope.empty() ? gain : gain * held);
        } else {
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t at = d + i;
                float g = gain;
                if (!envelope.empty()) g *= ramp ? envelope_ramp(envelope[next - 1], envelope[next], at) : held;
                if (fading_in) g *= shaped(fade_in_curve, static_cast<float>(at) / static_cast<float>(fade_in_samples));
                if (fading_out) {
                    g *= shaped(fade_out_curve,
                                static_cast<float>(length - at - 1) / static_cast<float>(fade_out_samples));
                }
                dst[2 * i] += src[2 * i] * g;
                dst[2 * i + 1] += src[2 * i + 1] * g;
            }
        }
        src += 2 * count;
        dst += 2 * count;
        d = stop;
        while (next < envelope.size() && envelope[next].offset <= d) ++next;
    }
}

} // namespace daw::audio_graph
