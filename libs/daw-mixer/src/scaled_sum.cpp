#include "daw/mixer/scaled_sum.hpp"

#include <cstring>

namespace daw::mixer {
namespace {

// Two stereo frames in one vector of the compiler's generic vector extension.
using Floats4 = float __attribute__((vector_size(16)));

Floats4 load4(const float* p) noexcept {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Floats4 v) noexcept { std::memcpy(p, &v, sizeof v); }

} // namespace

void add_scaled(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept {
    // A few outputs per pass keep their gains in registers; each output is
    // loaded, summed and stored in list order, so outputs sharing a buffer add
    // up exactly as separate passes would.
    constexpr std::size_t kGroup = 4;
    const std::size_t n = block.size();
    const std::size_t whole = n / 4 * 4;
    const float* in = block.data();
    for (std::size_t first = 0; first < outputs.size(); first += kGroup) {
        const std::size_t count = outputs.size() - first < kGroup ? outputs.size() - first : kGroup;
        Floats4 gain[kGroup];
        float* out[kGroup];
        for (std::size_t o = 0; o < count; ++o) {
            const ScaledOutput& target = outputs[first + o];
            gain[o] = Floats4{target.left, target.right, target.left, target.right};
            out[o] = target.samples;
        }
        for (std::size_t i = 0; i < whole; i += 4) {
            const Floats4 x = load4(in + i);
            for (std::size_t o = 0; o < count; ++o) store4(out[o] + i, load4(out[o] + i) + x * gain[o]);
        }
        for (std::size_t i = whole; i < n; ++i) {
            for (std::size_t o = 0; o < count; ++o) out[o][i] += in[i] * gain[o][i % 2];
        }
    }
}

} // namespace daw::mixer
