#pragma once
// The state of one channel strip (gain, pan, mute, solo and the smoothed
// channel gains the render applies), the gain law and the two pan laws.
// Plain values; used only by the thread that owns the mixer. No allocation.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace daw::mixer {

inline constexpr float kMaxStripGain = 4.0f;

struct ChannelStripState {
    float gain = 1.0f;
    float pan = 0.0f;
    float target_left = 1.0f;
    float target_right = 1.0f;
    float pan_left = 1.0f;
    float pan_right = 1.0f;
    float current_left = 1.0f;
    float current_right = 1.0f;
    float current_pan_left = 1.0f;
    float current_pan_right = 1.0f;
    bool muted = false;
    bool soloed = false;
    bool smoothing_primed = false;
};

// 10^(dB/20) in single precision, minus infinity gives 0, capped at 4.0.
[[nodiscard]] inline float gain_db_to_linear(float db) noexcept {
    if (std::isinf(db) && db < 0) return 0.0f;
    return std::min(kMaxStripGain, std::pow(10.0f, db / 20.0f));
}

// Constant power, for track strips: centred gives cos(pi/4) on both sides.
inline void apply_track_pan_law(ChannelStripState& strip) noexcept {
    const float theta = (std::clamp(strip.pan, -1.0f, 1.0f) + 1.0f) * 0.785398185f;
    strip.pan_left = std::cos(theta);
    strip.pan_right = std::sin(theta);
    strip.target_left = strip.gain * strip.pan_left;
    strip.target_right = strip.gain * strip.pan_right;
}

// Balance, for folder, return and master strips: centred passes both sides at 1.
inline void apply_bus_pan_law(ChannelStripState& strip) noexcept {
    strip.pan_left = strip.pan > 0.0f ? 1.0f - strip.pan : 1.0f;
    strip.pan_right = strip.pan < 0.0f ? 1.0f + strip.pan : 1.0f;
    strip.target_left = strip.gain * strip.pan_left;
    strip.target_right = strip.gain * strip.pan_right;
}

// One step of the one-pole smoother; a lane within 1e-6 of its target lands on it.
inline void smooth_toward(float& current, float target, float k) noexcept {
    const float d = target - current;
    current = std::fabs(d) < 1e-6f ? target : current + k * d;
}

// The block's smoothing coefficient: a 5 ms time constant.
[[nodiscard]] inline float smoothing_coefficient(std::uint32_t sample_rate) noexcept {
    return 1.0f - std::exp(-1.0f / (static_cast<float>(sample_rate) * 0.005f));
}

} // namespace daw::mixer
