#pragma once
// Sums one interleaved stereo block into several outputs, each with its own
// constant left and right gain, in a single pass over the block: the track
// strip's destination and its sends once their gains have settled.
// Per sample the result is exactly that of one `out += in * gain` pass per
// output in list order, outputs that are the same buffer included.
// Real-time safe: no allocation; any thread that owns the buffers.

#include <span>

namespace daw::mixer {

struct ScaledOutput {
    float* samples = nullptr; // at least as many samples as the block
    float left = 0.0f;
    float right = 0.0f;
};

void add_scaled(std::span<const float> block, std::span<const ScaledOutput> outputs) noexcept;

} // namespace daw::mixer
