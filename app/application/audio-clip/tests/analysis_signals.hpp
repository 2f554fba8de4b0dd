#pragma once
// Test signals for the onset detector: silence with single-sample clicks at
// chosen hops of the onset grid, so each click raises one hop's envelope by
// its amplitude and the onset curve's value there is exactly that amplitude.

#include <cstdint>
#include <utility>
#include <vector>

namespace korvanel::audio_clip::testing {

struct Click {
    std::uint64_t frame;
    float amplitude;
};

// Interleaved stereo silence of `frames` frames with each click on the left.
inline std::vector<float> clicks(std::uint64_t frames, const std::vector<Click>& at) {
    std::vector<float> samples(2 * frames, 0.0f);
    for (const Click& click : at) samples[2 * click.frame] = click.amplitude;
    return samples;
}

// A click of `amplitude` every `period` frames from frame 0.
inline std::vector<float> click_track(std::uint64_t frames, std::uint64_t period, float amplitude = 1.0f) {
    std::vector<Click> at;
    for (std::uint64_t frame = 0; frame < frames; frame += period) at.push_back({frame, amplitude});
    return clicks(frames, at);
}

} // namespace korvanel::audio_clip::testing
