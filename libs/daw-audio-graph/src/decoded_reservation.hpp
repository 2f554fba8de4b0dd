#pragma once
// The room a decoder sets aside for a whole file before decoding it, so that
// the samples land in place instead of growing a vector by doubling (which
// copies and first-touches every page several times). A header may lie about
// the length, so the room is no more than the file's size can hold (exactly
// that for plain PCM, kFramesPerCompressedByte frames a byte for compressed
// audio, well past low-bitrate speech codecs), within the frame limit and at
// most kLargestReservation samples; growth covers the rest. Room far beyond
// what was decoded is given back afterwards. Worker threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "huge_pages.hpp"

namespace daw::audio_graph {

inline constexpr std::int64_t kLargestReservation = std::int64_t{1} << 28; // samples (1 GiB)
inline constexpr std::int64_t kFramesPerCompressedByte = 16;

[[nodiscard]] inline std::int64_t compressed_holdable_frames(std::int64_t file_bytes) noexcept {
    return std::min(file_bytes, kLargestReservation) * kFramesPerCompressedByte;
}

inline void reserve_for_stated_frames(std::vector<float>& samples, std::int64_t stated_frames,
                                      std::int64_t holdable_frames, std::uint64_t max_frames) {
    if (stated_frames <= 0 || holdable_frames <= 0) return;
    const auto allowed = static_cast<std::int64_t>(std::min<std::uint64_t>(max_frames, kLargestReservation));
    const std::int64_t frames = std::min({stated_frames, holdable_frames, allowed});
    reserve_with_huge_pages(samples, std::size_t(std::min(2 * frames + 8192, kLargestReservation)));
}

inline void release_unused_room(std::vector<float>& samples) {
    if (samples.capacity() - samples.size() > samples.size() / 4 + 65536) samples.shrink_to_fit();
}

} // namespace daw::audio_graph
