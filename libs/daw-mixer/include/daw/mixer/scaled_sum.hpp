#pragma once
// Sums one interleaved stereo block into several outputs, each with its own
// constant left and right gain, in a single pass over the block: the track
// strip's destination and its sends once their gains have settled.
// Per sample the result is exactly that of one `out += in * gain` pass per
// output in list order, outputs that are the same buffer included.
// `add_scaled_metered` also measures the block for a meter in the same pass.
// Real-time safe: no allocation; any thread that owns the buffers.

#include <span>

namespace daw::mixer {

class Meter;

struct ScaledOutput {
    float* samples = nullptr; // at least as many samples as the block
    float left = 0.0f;
    float right = 0.0f;
};

void add_scaled(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept;

// `add_scaled` with at least one output, raising `meter` as
// `Meter::update_post_strip` does for the block and the first output's gains:
// the first output's products are the meter's.
void add_scaled_metered(std::span<const float> block, std::span<const ScaledOutput> outputs, Meter& meter) noexcept;

} // namespace daw::mixer
