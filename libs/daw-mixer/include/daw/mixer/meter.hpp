#pragma once
// Peak and RMS meter cells of one strip, shared with the meter emitter. The
// mixer only raises cells (relaxed load, compare, store); the reader takes each
// value and resets it with an atomic swap. Lock-free, no allocation.

#include <atomic>
#include <cstddef>
#include <span>

namespace daw::mixer {

class Meter {
public:
    struct Values {
        float peak_left = 0.0f;
        float peak_right = 0.0f;
        float rms_left = 0.0f;
        float rms_right = 0.0f;
    };

    // Raises the cells with the block's peak and RMS (mixer thread).
    void update(std::span<const float> block) noexcept { update_post_strip(block, 1.0f, 1.0f); }
    // The same for the block multiplied by the two channel gains.
    void update_post_strip(std::span<const float> block, float left_gain, float right_gain) noexcept;
    // Raises the cells with a block's levels measured as `update_post_strip`
    // measures them: its peaks, its sums of squares and its frames, at least
    // one (mixer thread).
    void raise_measured(float peak_left, float peak_right, double sum_left, double sum_right,
                        std::size_t frames) noexcept;
    // Sets both RMS cells to 0, leaving the peaks (mixer thread).
    void clear_rms() noexcept;

    // Takes every value and resets the cells to 0 (reader thread).
    Values take() noexcept;
    // Reads without resetting.
    [[nodiscard]] Values peek() const noexcept;

private:
    static void raise(std::atomic<float>& cell, float value) noexcept {
        if (value > cell.load(std::memory_order_relaxed)) cell.store(value, std::memory_order_relaxed);
    }
    std::atomic<float> peak_left_{0.0f};
    std::atomic<float> peak_right_{0.0f};
    std::atomic<float> rms_left_{0.0f};
    std::atomic<float> rms_right_{0.0f};
};

} // namespace daw::mixer
