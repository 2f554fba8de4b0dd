#include "daw/mixer/scaled_sum.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <daw/core/processor_kernel_choice.hpp>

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
    const std::size_t whole = n / kWidth * kWidth;
    const float* in = block.data();
    Floats gain[Count];
    float* out[Count];
    for (std::size_t o = 0; o < Count; ++o) {
        for (std::size_t lane = 0; lane < kWidth; lane += 2) {
            gain[o][lane] = outputs[o].left;
            gain[o][lane + 1] = outputs[o].right;
        }
        out[o] = outputs[o].samples;
    }
    for (std::size_t i = 0; i < whole; i += kWidth) {
        Floats x;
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

[[gnu::target("avx2")]] void add_scaled_avx2(std::span<const float> block,
                                             std::span<const ScaledOutput> outputs) noexcept {
    add_scaled_body<Floats8>(block, outputs);
}

[[gnu::target("avx512f")]] void add_scaled_avx512(std::span<const float> block,
                                                  std::span<const ScaledOutput> outputs) noexcept {
    add_scaled_body<Floats16>(block, outputs);
}

const auto kAddScaled = daw::core::kernel_for_processor(&add_scaled_avx512, &add_scaled_avx2, &add_scaled_baseline);

} // namespace

void add_scaled(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept {
    kAddScaled(block, outputs);
}

} // namespace daw::mixer
