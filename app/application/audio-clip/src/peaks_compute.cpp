#include "korvanel/audio_clip/peaks_compute.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvanel::audio_clip::peaks_compute {
namespace {

// Four frames at a time in the compiler's portable vectors (plain SSE2 on
// x86-64), with the same rules as one frame at a time: a compare is false for
// a NaN, so a NaN is never chosen over the left sample nor lowers or raises
// the bucket, and the lanes' minima and maxima then meet exactly. A silent
// frame changes nothing (both start at 0), so the last frames are padded.
using Floats = float __attribute__((vector_size(16)));
using Masks = std::int32_t __attribute__((vector_size(16)));

struct Extremes {
    Floats lows{};
    Floats highs{};

    // Frames `at[0..3]`, interleaved.
    void take(const float* at) {
        Floats first;
        Floats second;
        std::memcpy(&first, at, sizeof first);
        std::memcpy(&second, at + 4, sizeof second);
        const Floats left = __builtin_shuffle(first, second, Masks{0, 2, 4, 6});
        const Floats right = __builtin_shuffle(first, second, Masks{1, 3, 5, 7});
        const Floats louder = magnitude(right) > magnitude(left) ? right : left;
        // The packed minimum and maximum have exactly these forms.
        lows = louder < lows ? louder : lows;
        highs = louder > highs ? louder : highs;
    }

    static Floats magnitude(Floats v) { return reinterpret_cast<Floats>(reinterpret_cast<Masks>(v) & 0x7fffffff); }
};

PeakBucket bucket_over(const float* frames, std::size_t count) {
    // Two independent chains, so that one waits less on the other.
    Extremes even;
    Extremes odd;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        even.take(frames + 2 * i);
        odd.take(frames + 2 * i + 8);
    }
    for (; i + 4 <= count; i += 4) even.take(frames + 2 * i);
    if (i < count) {
        float last[8] = {};
        std::memcpy(last, frames + 2 * i, (count - i) * 2 * sizeof(float));
        even.take(last);
    }
    PeakBucket bucket;
    for (int lane = 0; lane < 4; ++lane) {
        bucket.minimum = std::min({bucket.minimum, even.lows[lane], odd.lows[lane]});
        bucket.maximum = std::max({bucket.maximum, even.highs[lane], odd.highs[lane]});
    }
    return bucket;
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
