#include "korvanel/audio_clip/peaks_compute.hpp"

#include <algorithm>
#include <cmath>

namespace korvanel::audio_clip::peaks_compute {
namespace {

// Written so that the compiler turns it into packed compares and min/max:
// `v < low ? v : low` keeps `low` for a NaN `v`, as the packed minimum does.
PeakBucket bucket_over(const float* frames, std::size_t count) {
    float low = 0.0f;
    float high = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float left = frames[2 * i];
        const float right = frames[2 * i + 1];
        const float louder = std::fabs(right) > std::fabs(left) ? right : left;
        low = louder < low ? louder : low;
        high = louder > high ? louder : high;
    }
    return {low, high};
}

} // namespace

std::expected<std::vector<PeakBucket>, daw::audio_api::AudioError> compute_peaks(std::span<const float> samples,
                                                                                  std::uint64_t bucket_count) {
    if (bucket_count == 0) return std::unexpected(daw::audio_api::AudioError::io_error("bucket_count must be > 0"));
    std::vector<PeakBucket> buckets(bucket_count);
    const std::uint64_t frame_count = samples.size() / 2;
    if (frame_count == 0) return buckets;
    const double frames = static_cast<double>(frame_count);
    const double width = std::max(frames / static_cast<double>(bucket_count), 1.0);
    for (std::uint64_t i = 0; i < bucket_count; ++i) {
        const auto first = static_cast<std::uint64_t>(std::floor(static_cast<double>(i) * width));
        if (first >= frame_count) break; // every later bucket is empty too
        const auto end = std::min(static_cast<std::uint64_t>(std::floor(static_cast<double>(i + 1) * width)),
                                  frame_count);
        if (end > first) buckets[i] = bucket_over(samples.data() + 2 * first, end - first);
    }
    return buckets;
}

} // namespace korvanel::audio_clip::peaks_compute
