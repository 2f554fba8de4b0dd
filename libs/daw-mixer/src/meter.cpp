/*
 * Measures peak and root mean square level of interleaved stereo blocks after gain, and holds the
 * results in atomic fields for a reader. A kernel picked once for the processor handles whole
 * steps of four frames with vector operations. A scalar pass shared by both kernels then adds the
 * frames left over and folds four lanes into one result per channel. Readers either take the
 * values, which resets them to zero, or peek and leave them as they are.
 */
#include "daw/mixer/meter.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <daw/core/processor_kernel_choice.hpp>

#include "block_levels.hpp"

namespace daw::mixer {
namespace {

// Vectors of the compiler's generic vector extension: four stereo frames in
// single precision, two in double precision.
using Floats8 = float __attribute__((vector_size(32)));
using Floats4 = float __attribute__((vector_size(16)));
using Bits8 = std::uint32_t __attribute__((vector_size(32)));
using Doubles4 = double __attribute__((vector_size(32)));

// Peak and sum of squares of one lane's frames, left and right side by side.
struct FrameLane {
    float peak[2] = {};
    double sum[2] = {};

    void add(const float* frame, const float gain[2]) noexcept {
        for (std::size_t c = 0; c < 2; ++c) {
            const float x = frame[c] * gain[c];
            const float a = std::fabs(x);
            // A NaN sample compares false and leaves the peak as it was, though it does carry into
            // the sum on the next line.
            peak[c] = a > peak[c] ? a : peak[c];
            sum[c] += static_cast<double>(x) * x;
        }
    }
};

// Frame f is summed in lane f % 4, four frames per step, so the four double
// sums per channel form independent chains and the step maps onto vector
// operations: one load of eight samples, products and maxima in single
// precision, squares widened to double and summed per lane.
[[gnu::always_inline]] inline StepSums step_sums_generic(const float* in, std::size_t steps, float left_gain,
                                                          float right_gain) noexcept {
    const Floats8 gain = {left_gain, right_gain, left_gain, right_gain, left_gain, right_gain, left_gain, right_gain};
    // Clearing the top bit of each float removes its sign, which gives the absolute value without
    // a branch or a call per sample.
    const Bits8 magnitude = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu,
                             0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
    Floats8 peak = {};
    Doubles4 sum01 = {}, sum23 = {};
    for (std::size_t s = 0; s < steps; ++s, in += 8) {
        Floats8 x;
        // Copying through memcpy lets the block start at any float address; reading through a
        // Floats8 pointer would demand 32-byte alignment.
        std::memcpy(&x, in, sizeof x);
        x *= gain;
        const Floats8 a = reinterpret_cast<Floats8>(reinterpret_cast<Bits8>(x) & magnitude);
        // The comparison and the choice work per element, so the eight peaks stay separate: left
        // and right of lanes 0 to 3 in turn.
        peak = a > peak ? a : peak;
        const Floats4 x01 = __builtin_shufflevector(x, x, 0, 1, 2, 3);
        const Floats4 x23 = __builtin_shufflevector(x, x, 4, 5, 6, 7);
        const Doubles4 d01 = __builtin_convertvector(x01, Doubles4);
        const Doubles4 d23 = __builtin_convertvector(x23, Doubles4);
        // Squares are taken after widening to double. sum01 holds left and right of lane 0, then
        // of lane 1; sum23 does the same for lanes 2 and 3.
        sum01 += d01 * d01;
        sum23 += d23 * d23;
    }
    StepSums sums;
    std::memcpy(sums.peak, &peak, sizeof peak);
    std::memcpy(sums.sum01, &sum01, sizeof sum01);
    std::memcpy(sums.sum23, &sum23, sizeof sum23);
    return sums;
}

#if defined(__x86_64__) || defined(__i386__)
// The same operations in the same order; the compiler's generic vectors widen
// each half in two steps where one instruction does.
[[gnu::target("avx2")]] StepSums step_sums_avx2(const float* in, std::size_t steps, float left_gain,
                                                float right_gain) noexcept {
    const __m256 gain = _mm256_setr_ps(left_gain, right_gain, left_gain, right_gain, left_gain, right_gain, left_gain,
                                       right_gain);
    StepSumsAvx2 sums;
    sums.start();
    for (std::size_t s = 0; s < steps; ++s, in += 8) sums.add(_mm256_mul_ps(_mm256_loadu_ps(in), gain));
    return sums.result();
}
#endif

} // namespace

// Unpacks the vector sums into four lanes, adds the remaining frames and folds the lanes together.
// The steps argument must be the count the kernel has already summed, or frames would be skipped
// or counted twice.
BlockLevels block_levels_from(const StepSums& sums, std::span<const float> block, std::size_t steps, float left_gain,
                              float right_gain) noexcept {
    constexpr std::size_t kLanes = 4;
    FrameLane lanes[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const double* lane_sums = lane < 2 ? sums.sum01 : sums.sum23;
        for (std::size_t c = 0; c < 2; ++c) {
            // Lane 3, for example, takes peaks 6 and 7, and sums 2 and 3 of sum23.
            lanes[lane].peak[c] = sums.peak[2 * lane + c];
            lanes[lane].sum[c] = lane_sums[2 * (lane % 2) + c];
        }
    }
    const float scalar_gain[2] = {left_gain, right_gain};
    const std::size_t frames = block.size() / 2;
    const float* in = block.data() + 2 * kLanes * steps;
    // At most three frames remain, and they go to lane 0 in order. A block of 20 samples has 10
    // frames and 2 steps, so frames 8 and 9 are added here. An odd last sample belongs to no whole
    // frame and is ignored.
    for (std::size_t f = steps * kLanes; f < frames; ++f, in += 2) lanes[0].add(in, scalar_gain);

    BlockLevels levels;
    // Lanes are added in a fixed order because floating-point sums depend on it; both kernels
    // share this fold and so round alike here.
    for (const FrameLane& lane : lanes) {
        for (std::size_t c = 0; c < 2; ++c) {
            levels.peak[c] = lane.peak[c] > levels.peak[c] ? lane.peak[c] : levels.peak[c];
            levels.sum[c] += lane.sum[c];
        }
    }
    return levels;
}

namespace {

BlockLevels block_levels_baseline(std::span<const float> block, float left_gain, float right_gain) noexcept {
    const std::size_t steps = block.size() / 8;
    return block_levels_from(step_sums_generic(block.data(), steps, left_gain, right_gain), block, steps, left_gain,
                             right_gain);
}

#if defined(__x86_64__) || defined(__i386__)
BlockLevels block_levels_avx2(std::span<const float> block, float left_gain, float right_gain) noexcept {
    const std::size_t steps = block.size() / 8;
    return block_levels_from(step_sums_avx2(block.data(), steps, left_gain, right_gain), block, steps, left_gain,
                             right_gain);
}
#else
// Gives the choice below a second function to name on other processors, where either pick ends in
// the baseline.
BlockLevels block_levels_avx2(std::span<const float> block, float left_gain, float right_gain) noexcept {
    return block_levels_baseline(block, left_gain, right_gain);
}
#endif

const auto kBlockLevels = daw::core::kernel_for_processor(&block_levels_avx2, &block_levels_baseline);

} // namespace

void Meter::update_post_strip(std::span<const float> block, float left_gain, float right_gain) noexcept {
    const std::size_t frames = block.size() / 2;
    // Leaving early on an empty block also keeps the division by the frame count away from zero.
    if (frames == 0) return;
    const BlockLevels levels = kBlockLevels(block, left_gain, right_gain);
    raise_measured(levels.peak[0], levels.peak[1], levels.sum[0], levels.sum[1], frames);
}

// Takes sums of squares, not levels, and frames must not be zero. A sum of 2.0 over 8 frames has
// mean 0.25 and gives a level of 0.5.
void Meter::raise_measured(float peak_left, float peak_right, double sum_left, double sum_right,
                           std::size_t frames) noexcept {
    raise(peak_left_, peak_left);
    raise(peak_right_, peak_right);
    raise(rms_left_, static_cast<float>(std::sqrt(sum_left / static_cast<double>(frames))));
    raise(rms_right_, static_cast<float>(std::sqrt(sum_right / static_cast<double>(frames))));
}

void Meter::clear_rms() noexcept {
    // Peaks are left alone. Relaxed order is enough for the stores themselves to be atomic, but it
    // publishes no other data to a reader.
    rms_left_.store(0.0f, std::memory_order_relaxed);
    rms_right_.store(0.0f, std::memory_order_relaxed);
}

Meter::Values Meter::take() noexcept {
    // Each exchange reads and resets one field in a single step, so a raise cannot slip in between
    // and be lost. The four together are not one step: a block measured meanwhile may show up
    // partly in this result and partly in the next.
    return Values{peak_left_.exchange(0.0f), peak_right_.exchange(0.0f), rms_left_.exchange(0.0f),
                  rms_right_.exchange(0.0f)};
}

Meter::Values Meter::peek() const noexcept {
    return Values{peak_left_.load(), peak_right_.load(), rms_left_.load(), rms_right_.load()};
}

} // namespace daw::mixer
