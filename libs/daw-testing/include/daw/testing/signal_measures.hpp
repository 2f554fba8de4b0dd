#pragma once
// Measures of recorded audio for tests that listen to what the engine or a
// device played: the peak, where each click begins, and a tone's frequency
// from its upward zero crossings. Plain functions; any thread.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace daw::testing {

[[nodiscard]] inline float peak(std::span<const float> samples) {
    float highest = 0.0f;
    for (float s : samples) highest = std::max(highest, std::abs(s));
    return highest;
}

// The first frame of every click: a frame above `threshold` after at least
// `gap` frames at or below it (clicks of 2400 frames with silence between).
[[nodiscard]] inline std::vector<std::size_t> click_onsets(std::span<const float> channel, float threshold = 0.0f,
                                                           std::size_t gap = 4800) {
    std::vector<std::size_t> onsets;
    std::optional<std::size_t> last_sound;
    for (std::size_t f = 0; f < channel.size(); ++f) {
        if (!(std::abs(channel[f]) > threshold)) continue;
        if (!last_sound || f - *last_sound > gap) onsets.push_back(f);
        last_sound = f;
    }
    return onsets;
}

// The frequency of the tone in `samples` at `rate`, from the first to the
// last upward zero crossing; 0 with fewer than two crossings.
[[nodiscard]] inline double zero_crossing_frequency(std::span<const float> samples, std::uint32_t rate) {
    std::optional<std::size_t> first;
    std::size_t last = 0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (!first) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - *first);
}

} // namespace daw::testing
