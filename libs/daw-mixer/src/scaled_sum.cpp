#include "daw/mixer/scaled_sum.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <daw/core/processor_kernel_choice.hpp>

namespace daw::mixer {
namespace {

// Four stereo frames in one vector of the compiler's generic vector extension.
using Floats8 = float __attribute__((vector_size(32)));

// `Count` outputs in one pass: their gains stay in registers and the loop over
// them is unrolled. Each output is loaded, summed and stored in list order, so
// outputs sharing a buffer add up exactly as separate passes would.
template <std::size_t Count>
[[gnu::always_inline]] inline void add_scaled_group(std::span<const float> block, const ScaledOutput* outputs) noexcept {
    const std::size_t n = block.size();
    const std::size_t whole = n / 8 * 8;
    const float* in = block.data();
    Floats8 gain[Count];
    float* out[Count];
    for (std::size_t o = 0; o < Count; ++o) {
        gain[o] = Floats8{outputs[o].left,  outputs[o].right, outputs[o].left,  outputs[o].right,
                          outputs[o].left,  outputs[o].right, outputs[o].left,  outputs[o].right};
        out[o] = outputs[o].samples;
    }
    for (std::size_t i = 0; i < whole; i += 8) {
        Floats8 x;
        std::memcpy(&x, in + i, sizeof x);
        for (std::size_t o = 0; o < Count; ++o) {
            Floats8 y;
            std::memcpy(&y, out[o] + i, sizeof y);
            y += x * gain[o];
            std::memcpy(out[o] + i, &y, sizeof y);
        }
    }
    for (std::size_t i = whole; i < n; ++i) {
        for (std::size_t o = 0; o < Count; ++o) out[o][i] += in[i] * gain[o][i % 2];
    }
}

[[gnu::always_inline]] inline void add_scaled_body(std::span<const float> block,
                                                   std::span<const ScaledOutput> outputs) noexcept {
    // A few outputs per pass.
    constexpr std::size_t kGroup = 4;
    for (std::size_t first = 0; first < outputs.size(); first += kGroup) {
        const ScaledOutput* group = outputs.data() + first;
        switch (std::min(outputs.size() - first, kGroup)) {
        case 1: add_scaled_group<1>(block, group); break;
        case 2: add_scaled_group<2>(block, group); break;
        case 3: add_scaled_group<3>(block, group); break;
        default: add_scaled_group<4>(block, group); break;
        }
    }
}

void add_scaled_baseline(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept {
    add_scaled_body(block, outputs);
}

[[gnu::target("avx2")]] void add_scaled_avx2(std::span<const float> block,
                                             std::span<const ScaledOutput> outputs) noexcept {
    add_scaled_body(block, outputs);
}

const auto kAddScaled = daw::core::kernel_for_processor(&add_scaled_avx2, &add_scaled_baseline);

} // namespace

void add_scaled(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept {
    kAddScaled(block, outputs);
}

} // namespace daw::mixer
