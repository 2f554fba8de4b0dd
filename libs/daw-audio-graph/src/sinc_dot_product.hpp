#pragma once
// The weighted sum of kSincTaps input samples, spaced `Stride` floats apart,
// with independent partial sums so the compiler can vectorise it (a single
// running sum is an ordered reduction it must keep scalar). Allocation-free.

#include <array>
#include <cstddef>

#include "daw/audio_graph/windowed_sinc_table.hpp"

namespace daw::audio_graph {

template <std::size_t Stride>
[[nodiscard]] inline float sinc_dot_product(const std::array<float, kSincTaps>& weights, const float* input) noexcept {
    constexpr std::size_t kLanes = 16;
    std::array<float, kLanes> partial{};
    for (std::size_t k = 0; k < kSincTaps; k += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) partial[j] += weights[k + j] * input[(k + j) * Stride];
    }
    float sum = 0.0f;
    for (float p : partial) sum += p;
    return sum;
}

} // namespace daw::audio_graph
