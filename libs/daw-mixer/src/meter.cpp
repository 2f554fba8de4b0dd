#include "daw/mixer/meter.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace daw::mixer {
namespace {

// Vectors of the compiler's generic vector extension: one frame pair of
// samples in single precision, one frame in double precision.
using Floats4 = float __attribute__((vector_size(16)));
using Bits4 = std::uint32_t __attribute__((vector_size(16)));
using Floats2 = float __attribute__((vector_size(8)));
using Doubles2 = double __attribute__((vector_size(16)));

Floats4 load4(const float* p) noexcept {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

Doubles2 widen_low(Floats4 v) noexcept {
    return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), Doubles2);
}

Doubles2 widen_high(Floats4 v) noexcept {
    return __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), Doubles2);
}

// Peak and sum of squares of one stereo frame, left and right side by side.
struct FrameLane {
    float peak[2] = {};
    double sum[2] = {};

    void add(const float* frame, const float gain[2]) noexcept {
        for (std::size_t c = 0; c < 2; ++c) {
            const float x = frame[c] * gain[c];
            const float a = std::fabs(x);
            peak[c] = a > peak[c] ? a : peak[c];
            sum[c] += static_cast<double>(x) * x;
        }
    }
};

} // namespace

void Meter::update_post_strip(std::span<const float> block, float left_gain, float right_gain) noexcept {
    const std::size_t frames = block.size() / 2;
    if (frames == 0) return;
    // Frame f is summed in lane f % 4, four frames per step, so the four double
    // sums per channel form independent chains and the step maps onto vector
    // operations: two loads of four samples, products and maxima in single
    // precision, squares widened to double and summed per lane.
    constexpr std::size_t kLanes = 4;
    const Floats4 gain = {left_gain, right_gain, left_gain, right_gain};
    const Bits4 magnitude = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
    Floats4 peak01 = {}, peak23 = {};
    Doubles2 sum[kLanes] = {};
    const float* in = block.data();
    const std::size_t steps = frames / kLanes;
    for (std::size_t s = 0; s < steps; ++s, in += 2 * kLanes) {
        const Floats4 x01 = load4(in) * gain;
        const Floats4 x23 = load4(in + 4) * gain;
        const Floats4 a01 = reinterpret_cast<Floats4>(reinterpret_cast<Bits4>(x01) & magnitude);
        const Floats4 a23 = reinterpret_cast<Floats4>(reinterpret_cast<Bits4>(x23) & magnitude);
        peak01 = a01 > peak01 ? a01 : peak01;
        peak23 = a23 > peak23 ? a23 : peak23;
        const Doubles2 d0 = widen_low(x01), d1 = widen_high(x01);
        const Doubles2 d2 = widen_low(x23), d3 = widen_high(x23);
        sum[0] += d0 * d0;
        sum[1] += d1 * d1;
        sum[2] += d2 * d2;
        sum[3] += d3 * d3;
    }
    FrameLane lanes[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const Floats4& peaks = lane < 2 ? peak01 : peak23;
        lanes[lane].peak[0] = peaks[2 * (lane % 2)];
        lanes[lane].peak[1] = peaks[2 * (lane % 2) + 1];
        lanes[lane].sum[0] = sum[lane][0];
        lanes[lane].sum[1] = sum[lane][1];
    }
    const float scalar_gain[2] = {left_gain, right_gain};
    for (std::size_t f = steps * kLanes; f < frames; ++f, in += 2) lanes[0].add(in, scalar_gain);

    float block_peak[2] = {};
    double block_sum[2] = {};
    for (const FrameLane& lane : lanes) {
        for (std::size_t c = 0; c < 2; ++c) {
            block_peak[c] = lane.peak[c] > block_peak[c] ? lane.peak[c] : block_peak[c];
            block_sum[c] += lane.sum[c];
        }
    }
    raise(peak_left_, block_peak[0]);
    raise(peak_right_, block_peak[1]);
    raise(rms_left_, static_cast<float>(std::sqrt(block_sum[0] / static_cast<double>(frames))));
    raise(rms_right_, static_cast<float>(std::sqrt(block_sum[1] / static_cast<double>(frames))));
}

void Meter::clear_rms() noexcept {
    rms_left_.store(0.0f, std::memory_order_relaxed);
    rms_right_.store(0.0f, std::memory_order_relaxed);
}

Meter::Values Meter::take() noexcept {
    return Values{peak_left_.exchange(0.0f), peak_right_.exchange(0.0f), rms_left_.exchange(0.0f),
                  rms_right_.exchange(0.0f)};
}

Meter::Values Meter::peek() const noexcept {
    return Values{peak_left_.load(), peak_right_.load(), rms_left_.load(), rms_right_.load()};
}

} // namespace daw::mixer
