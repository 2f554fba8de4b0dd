#include "daw/mixer/scaled_sum.hpp"

#include <cstring>

#include "instruction_set_dispatch.hpp"

namespace daw::mixer {
namespace {

// Four stereo frames in one vector of the compiler's generic vector extension.
using Floats8 = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void add_scaled_body(std::span<const float> block,
                                                   std::span<const ScaledOutput> outputs) noexcept {
    // A few outputs per pass keep their gains in registers; each output is
    // loaded, summed and stored in list order, so outputs sharing a buffer add
    // up exactly as separate passes would.
    constexpr std::size_t kGroup = 4;
    const std::size_t n = block.size();
    const std::size_t whole = n / 8 * 8;
    const float* in = block.data();
    for (std::size_t first = 0; first < outputs.size(); first += kGroup) {
        const std::size_t count = outputs.size() - first < kGroup ? outputs.size() - first : kGroup;
        Floats8 gain[kGroup];
        float* out[kGroup];
        for (std::size_t o = 0; o < count; ++o) {
            const ScaledOutput& target = outputs[first + o];
            gain[o] = Floats8{target.left, target.right, target.left, target.right,
                              target.left,  target.right, target.left, target.right};
            out[o] = target.samples;
        }
        for (std::size_t i = 0; i < whole; i += 8) {
            Floats8 x;
            std::memcpy(&x, in + i, sizeof x);
            for (std::size_t o = 0; o < count; ++o) {
                Floats8 y;
                std::memcpy(&y, out[o] + i, sizeof y);
                y += x * gain[o];
                std::memcpy(out[o] + i, &y, sizeof y);
            }
        }
        for (std::size_t i = whole; i < n; ++i) {
            for (std::size_t o = 0; o < count; ++o) out[o][i] += in[i] * gain[o][i % 2];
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

const auto kAddScaled = pick_for_processor(&add_scaled_avx2, &add_scaled_baseline);

} // namespace

void add_scaled(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept {
    kAddScaled(block, outputs);
}

} // namespace daw::mixer
