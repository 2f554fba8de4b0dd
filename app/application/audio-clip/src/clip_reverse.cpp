/*
 * Copies a range of interleaved stereo frames into a new buffer in reverse frame order, keeping
 * left before right within each frame; a range that reaches past the end is cut to the frames that
 * exist.
 */
#include "korvanel/audio_clip/clip_reverse.hpp"

#include <algorithm>

namespace korvanel::audio_clip::clip_reverse {

std::vector<float> reverse_region(std::span<const float> samples, std::uint64_t start_frame,
                                  std::optional<std::uint64_t> frame_count) {
    const std::uint64_t frames = samples.size() / 2;
    const std::uint64_t start = std::min(start_frame, frames);
    const std::uint64_t rest = frames - start;
    const std::uint64_t count = frame_count ? std::min(*frame_count, rest) : rest;
    std::vector<float> reversed(2 * count);
    const float* last = samples.data() + 2 * (start + count);
    for (std::uint64_t i = 0; i < count; ++i) {
        last -= 2;
        reversed[2 * i] = last[0];
        reversed[2 * i + 1] = last[1];
    }
    return reversed;
}

} // namespace korvanel::audio_clip::clip_reverse
