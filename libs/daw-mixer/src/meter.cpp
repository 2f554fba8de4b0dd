#include "daw/mixer/meter.hpp"

#include <cmath>

namespace daw::mixer {

void Meter::update_post_strip(std::span<const float> block, float left_gain, float right_gain) noexcept {
    const std::size_t frames = block.size() / 2;
    if (frames == 0) return;
    float peak_l = 0.0f, peak_r = 0.0f;
    double sum_l = 0.0, sum_r = 0.0;
    for (std::size_t f = 0; f < frames; ++f) {
        const float l = block[2 * f] * left_gain;
        const float r = block[2 * f + 1] * right_gain;
        peak_l = std::fmax(peak_l, std::fabs(l));
        peak_r = std::fmax(peak_r, std::fabs(r));
        sum_l += static_cast<double>(l) * l;
        sum_r += static_cast<double>(r) * r;
    }
    raise(peak_left_, peak_l);
    raise(peak_right_, peak_r);
    raise(rms_left_, static_cast<float>(std::sqrt(sum_l / static_cast<double>(frames))));
    raise(rms_right_, static_cast<float>(std::sqrt(sum_r / static_cast<double>(frames))));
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
