#pragma once
// The frames of a region of interleaved stereo samples in reverse order, each
// frame's left and right samples kept in place, for the reverse-clip command.
// A pure function on the calling thread; it allocates only its result and
// cannot fail: a start past the end gives an empty result.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvanel::audio_clip::clip_reverse {

// The region starts at min(start_frame, frames) and holds `frame_count`
// frames, or fewer (all the rest without a count).
[[nodiscard]] std::vector<float> reverse_region(std::span<const float> samples, std::uint64_t start_frame,
                                                std::optional<std::uint64_t> frame_count);

} // namespace korvanel::audio_clip::clip_reverse
