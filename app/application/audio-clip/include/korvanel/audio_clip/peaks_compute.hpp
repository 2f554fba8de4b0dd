#pragma once
// Waveform peaks: a stretch of interleaved stereo samples reduced to a fixed
// number of (minimum, maximum) buckets for drawing. Each frame enters with its
// louder channel's sample, sign kept (the left one on equal magnitude); a NaN
// never enters. A pure function on the calling thread, one pass over the
// samples, allocating only its result. Fails only for a bucket count of 0.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "daw/audio_api/audio_error.hpp"

namespace korvanel::audio_clip::peaks_compute {

// Both start at 0, so minimum ≤ 0 ≤ maximum.
struct PeakBucket {
    float minimum = 0.0f;
    float maximum = 0.0f;

    bool operator==(const PeakBucket&) const = default;
};

// Exactly `bucket_count` buckets over the whole frames of `samples`: bucket i
// covers frames [floor(i × w), min(floor((i + 1) × w), frames)) with
// w = max(frames / bucket_count, 1); buckets past the last frame stay (0, 0).
// AudioError::io_error "bucket_count must be > 0".
[[nodiscard]] std::expected<std::vector<PeakBucket>, daw::audio_api::AudioError> compute_peaks(
    std::span<const float> samples, std::uint64_t bucket_count);

} // namespace korvanel::audio_clip::peaks_compute
