#include "daw/mixer/meter.hpp"

#include <cmath>

namespace daw::mixer {

void Meter::update_post_strip(std::span<const float> block, float left_gain, float right_gain) noexcept {
    const std::size_t frames = block.size() / 2;
    if (frames == 0) return;
    // Four independent lanes per channel keep the double-precision sums and the
    // peak search from forming one serial dependency chain.
    constexpr std::size_t kLanes = 4;
    float peak_l[kLanes] = {}, peak_r[kLanes] = {};
    double sum_l[kLanes] = {}, sum_r[kLanes] = {};
    std::size_t f = 0;
    for (; f + kLanes <= frames; f += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const float l = block[2 * (f + lane)] * left_gain;
            const float r = block[2 * (f + lane) + 1] * right_gain;
            const float al = std::fabs(l), ar = std::fabs(r);
            peak_l[lane] = al > peak_l[lane] ? al : peak_l[lane];
            peak_r[lane] = ar > peak_r[lane] ? ar : peak_r[lane];
            sum_l[lane] += static_cast<double>(l) * l;
            sum_r[lane] += static_cast<double>(r) * r;
        }
    }
    for (; f < frames; ++f) {
        const float l = block[2 * f] * left_gain;
        const float r = block[2 * f + 1] * right_gain;
        const float al = std::fabs(l), ar = std::fabs(r);
        peak_l[0] = al > peak_l[0] ? al : peak_l[0];
        peak_r[0] = ar > peak_r[0] ? ar : peak_r[0];
        sum_l[0] += static_cast<double>(l) * l;
        sum_r[0] += static_cast<double>(r) * r;
    }
    float block_peak_l = 0.0f, block_peak_r = 0.0f;
    double block_sum_l = 0.0, block_sum_r = 0.0;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        block_peak_l = peak_l[lane] > block_peak_l ? peak_l[lane] : block_peak_l;
        block_peak_r = peak_r[lane] > block_peak_r ? peak_r[lane] : block_peak_r;
        block_sum_l += sum_l[lane];
        block_sum_r += sum_r[lane];
    }
    raise(peak_left_, block_peak_l);
    raise(peak_right_, block_peak_r);
    raise(rms_left_, static_cast<float>(std::sqrt(block_sum_l / static_cast<double>(frames))));
    raise(rms_right_, static_cast<float>(std::sqrt(block_sum_r / static_cast<double>(frames))));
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
