/*
 * Adds one interleaved stereo block into a list of output buffers, each with its own left and
 * right gain, and can raise a meter along the way. The two public functions call through constants
 * that hold the variant picked for the processor. Unmetered work takes up to four outputs per walk
 * over the block. The AVX2 metered path covers up to five outputs while it gathers the meter's
 * sums, then hands the rest to the unmetered body. The meter reads the block at the first output's
 * gains, so a metered call needs at least one output.
 */
#include "daw/mixer/scaled_sum.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <daw/core/processor_kernel_choice.hpp>

#include "block_levels.hpp"
#include "daw/mixer/meter.hpp"

namespace daw::mixer {
namespace {

// Four (eight) stereo frames in one vector of the compiler's generic vector extension.
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

// `Count` outputs in one pass: their gains stay in registers and the loop over
// them is unrolled. Each output is loaded, summed and stored in list order, so
// outputs sharing a buffer add up exactly as separate passes would.
template <typename Floats, std::size_t Count>
[[gnu::always_inline]] inline void add_scaled_group(std::span<const float> block, const ScaledOutput* outputs) noexcept {
    constexpr std::size_t kWidth = sizeof(Floats) / sizeof(float);
    const std::size_t n = block.size();
    // Rounds down to whole vectors: 14 samples at width 8 give 8 and leave 6 to the scalar loop,
    // while at width 16 they give 0 and the scalar loop does it all.
    const std::size_t whole = n / kWidth * kWidth;
    const float* in = block.data();
    Floats gain[Count];
    float* out[Count];
    for (std::size_t o = 0; o < Count; ++o) {
        // Lanes alternate left and right like the samples. The width is even, so an even sample
        // index is a left sample in every vector and in the remainder.
        for (std::size_t lane = 0; lane < kWidth; lane += 2) {
            gain[o][lane] = outputs[o].left;
            gain[o][lane + 1] = outputs[o].right;
        }
        out[o] = outputs[o].samples;
    }
    for (std::size_t i = 0; i < whole; i += kWidth) {
        Floats x;
        // Copying through memcpy puts no alignment demand on the buffers; dereferencing a vector
        // pointer would require the vector's own alignment.
        std::memcpy(&x, in + i, sizeof x);
        for (std::size_t o = 0; o < Count; ++o) {
            Floats y;
            std::memcpy(&y, out[o] + i, sizeof y);
            y += x * gain[o];
            std::memcpy(out[o] + i, &y, sizeof y);
        }
    }
    for (std::size_t i = whole; i < n; ++i) {
        for (std::size_t o = 0; o < Count; ++o) out[o][i] += in[i] * gain[o][i % 2];
    }
}

template <typename Floats>
[[gnu::always_inline]] inline void add_scaled_body(std::span<const float> block,
                                                   std::span<const ScaledOutput> outputs) noexcept {
    // A few outputs per pass.
    constexpr std::size_t kGroup = 4;
    for (std::size_t first = 0; first < outputs.size(); first += kGroup) {
        const ScaledOutput* group = outputs.data() + first;
        // Turns the runtime count into a template constant. Nine outputs run as groups of 4, 4 and
        // 1; the loop condition rules out 0, so the default is exactly 4.
        switch (std::min(outputs.size() - first, kGroup)) {
        case 1: add_scaled_group<Floats, 1>(block, group); break;
        case 2: add_scaled_group<Floats, 2>(block, group); break;
        case 3: add_scaled_group<Floats, 3>(block, group); break;
        default: add_scaled_group<Floats, 4>(block, group); break;
        }
    }
}

void add_scaled_baseline(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept {
    add_scaled_body<Floats8>(block, outputs);
}

// The always_inline body is compiled inside this function, so it takes on this function's target
// instructions.
[[gnu::target("avx2")]] void add_scaled_avx2(std::span<const float> block,
                                             std::span<const ScaledOutput> outputs) noexcept {
    add_scaled_body<Floats8>(block, outputs);
}

[[gnu::target("avx512f")]] void add_scaled_avx512(std::span<const float> block,
                                                  std::span<const ScaledOutput> outputs) noexcept {
    add_scaled_body<Floats16>(block, outputs);
}

// The three variants share one signature, so callers need not know which was picked.
const auto kAddScaled = daw::core::kernel_for_processor(&add_scaled_avx512, &add_scaled_avx2, &add_scaled_baseline);

// Combines the sums of the whole steps with the block to get each channel's levels. The gains must
// be the ones the steps were scaled by, and the meter gets the length in frames, not samples.
void raise_meter(Meter& meter, const StepSums& sums, std::span<const float> block, std::size_t steps,
                 const ScaledOutput& metered) noexcept {
    const BlockLevels levels = block_levels_from(sums, block, steps, metered.left, metered.right);
    meter.raise_measured(levels.peak[0], levels.peak[1], levels.sum[0], levels.sum[1], block.size() / 2);
}

// Without the processor's own widening the meter's pass stays apart.
void add_scaled_metered_baseline(std::span<const float> block, std::span<const ScaledOutput> outputs,
                                 Meter& meter) noexcept {
    meter.update_post_strip(block, outputs[0].left, outputs[0].right);
    add_scaled_baseline(block, outputs);
}

#if defined(__x86_64__) || defined(__i386__)
// The first `Count` outputs in one pass that also takes the meter's step for
// each four frames: the meter's sums wait on one another, and the outputs'
// loads and stores fill that wait.
template <std::size_t Count>
[[gnu::target("avx2"), gnu::always_inline]] inline StepSums add_scaled_metered_group(
    std::span<const float> block, const ScaledOutput* outputs, std::size_t steps) noexcept {
    const float* in = block.data();
    __m256 gain[Count];
    float* out[Count];
    for (std::size_t o = 0; o < Count; ++o) {
        const float l = outputs[o].left, r = outputs[o].right;
        gain[o] = _mm256_setr_ps(l, r, l, r, l, r, l, r);
        out[o] = outputs[o].samples;
    }
    StepSumsAvx2 sums;
    sums.start();
    for (std::size_t s = 0, i = 0; s < steps; ++s, i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        // This product serves both the meter and the first output. The meter therefore sees only
        // the scaled input, not what the buffer already held.
        const __m256 first = _mm256_mul_ps(x, gain[0]);
        sums.add(first);
        _mm256_storeu_ps(out[0] + i, _mm256_add_ps(_mm256_loadu_ps(out[0] + i), first));
        for (std::size_t o = 1; o < Count; ++o) {
            _mm256_storeu_ps(out[o] + i, _mm256_add_ps(_mm256_loadu_ps(out[o] + i), _mm256_mul_ps(x, gain[o])));
        }
    }
    // Finishes the outputs only; the meter's share of these samples is left to raise_meter. With
    // 14 samples, one step covers 0 to 7 and this loop covers 8 to 13.
    for (std::size_t i = steps * 8; i < block.size(); ++i) {
        for (std::size_t o = 0; o < Count; ++o) {
            out[o][i] += in[i] * (i % 2 == 0 ? outputs[o].left : outputs[o].right);
        }
    }
    return sums.result();
}

[[gnu::target("avx2")]] void add_scaled_metered_avx2(std::span<const float> block,
                                                     std::span<const ScaledOutput> outputs, Meter& meter) noexcept {
    // Below two samples there is no whole frame, and raise_meter would pass a frame count of 0. A
    // lone sample is still added to the outputs.
    if (block.size() < 2) return add_scaled_metered_baseline(block, outputs, meter);
    const std::size_t steps = block.size() / 8;
    // A strip's destination and four sends in one pass.
    constexpr std::size_t kGroup = 5;
    StepSums sums;
    switch (std::min(outputs.size(), kGroup)) {
    case 1: sums = add_scaled_metered_group<1>(block, outputs.data(), steps); break;
    case 2: sums = add_scaled_metered_group<2>(block, outputs.data(), steps); break;
    case 3: sums = add_scaled_metered_group<3>(block, outputs.data(), steps); break;
    case 4: sums = add_scaled_metered_group<4>(block, outputs.data(), steps); break;
    default: sums = add_scaled_metered_group<5>(block, outputs.data(), steps); break;
    }
    // Runs after the first five, which keeps list order for outputs that share a buffer. Nine
    // outputs leave four for this call.
    if (outputs.size() > kGroup) add_scaled_body<Floats8>(block, outputs.subspan(kGroup));
    raise_meter(meter, sums, block, steps, outputs[0]);
}

const auto kAddScaledMetered = daw::core::kernel_for_processor(&add_scaled_metered_avx2, &add_scaled_metered_baseline);
#else
const auto kAddScaledMetered = &add_scaled_metered_baseline;
#endif

} // namespace

void add_scaled(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept {
    kAddScaled(block, outputs);
}

void add_scaled_metered(std::span<const float> block, std::span<const ScaledOutput> outputs, Meter& meter) noexcept {
    kAddScaledMetered(block, outputs, meter);
}

} // namespace daw::mixer
