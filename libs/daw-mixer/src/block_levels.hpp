#pragma once
// How a meter measures an interleaved stereo block scaled by two channel
// gains: peaks in single precision; squares in double precision summed in
// lane f % 4 in frame order, the frames after the last whole step of four in
// lane 0, then the lanes in order. Shared by the meter and by the summing
// kernel that measures a block while it sums it, so both round alike.
// Real-time safe: no allocation.

#include <cstddef>
#include <span>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace daw::mixer {

// The peaks and sums of squares of a block of at least one frame.
struct BlockLevels {
    float peak[2] = {};
    double sum[2] = {};
};

// The vector part of a block, four frames per step: each lane's peak, and the
// double sums of squares of the step's first two frames and of its last two.
struct StepSums {
    float peak[8] = {};
    double sum01[4] = {};
    double sum23[4] = {};
};

// The block's levels from the sums of its `steps` whole steps and its remaining frames.
BlockLevels block_levels_from(const StepSums& sums, std::span<const float> block, std::size_t steps, float left_gain,
                              float right_gain) noexcept;

#if defined(__x86_64__) || defined(__i386__)
// One step after another: each takes four frames already multiplied by the gains.
struct StepSumsAvx2 {
    __m256 peak;
    __m256d sum01;
    __m256d sum23;

    [[gnu::target("avx2"), gnu::always_inline]] inline void start() noexcept {
        peak = _mm256_setzero_ps();
        sum01 = _mm256_setzero_pd();
        sum23 = _mm256_setzero_pd();
    }
    [[gnu::target("avx2"), gnu::always_inline]] inline void add(__m256 scaled) noexcept {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        peak = _mm256_max_ps(_mm256_and_ps(scaled, magnitude), peak);
        const __m256d d01 = _mm256_cvtps_pd(_mm256_castps256_ps128(scaled));
        const __m256d d23 = _mm256_cvtps_pd(_mm256_extractf128_ps(scaled, 1));
        sum01 = _mm256_add_pd(sum01, _mm256_mul_pd(d01, d01));
        sum23 = _mm256_add_pd(sum23, _mm256_mul_pd(d23, d23));
    }
    [[gnu::target("avx2"), gnu::always_inline]] inline StepSums result() const noexcept {
        StepSums sums;
        _mm256_storeu_ps(sums.peak, peak);
        _mm256_storeu_pd(sums.sum01, sum01);
        _mm256_storeu_pd(sums.sum23, sum23);
        return sums;
    }
};
#endif

} // namespace daw::mixer
