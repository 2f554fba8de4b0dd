/*
 * Smooths jumps in a source's playback by fading from the last frame it played, and fades to
 * silence when it stops. Both entry points crossfade first, then either remember the block's end
 * for the next call or clear that memory.
 */
#include "daw/mixer/source_declick.hpp"

#include <algorithm>
#include <cmath>

namespace daw::mixer {

void SourceDeclickState::crossfade_from_held(std::uint64_t start, std::span<float> block) noexcept {
    if (!discontinuous_at(start)) return;
    const std::size_t frames = block.size() / 2;
    const std::size_t fade = std::min<std::size_t>(64, frames);
    for (std::size_t j = 0; j < fade; ++j) {
        // Starts at 0, so the first frame equals the held one; over 64 frames the last weight is
        // 63/64.
        const float t = static_cast<float>(j) / static_cast<float>(fade);
        block[2 * j] = (1.0f - t) * held_left + t * block[2 * j];
        block[2 * j + 1] = (1.0f - t) * held_right + t * block[2 * j + 1];
    }
}

void SourceDeclickState::apply_playing(std::uint64_t start, std::span<float> block) noexcept {
    if (block.size() < 2) return;
    crossfade_from_held(start, block);
    const std::size_t frames = block.size() / 2;
    // Taken after the crossfade, so it is the frame as output.
    held_left = block[2 * (frames - 1)];
    held_right = block[2 * (frames - 1) + 1];
    expected_start = start + frames;
    primed = true;
}

void SourceDeclickState::apply_stopping(std::uint64_t start, std::span<float> block) noexcept {
    if (block.size() < 2) return;
    crossfade_from_held(start, block);
    const std::size_t frames = block.size() / 2;
    const std::size_t fade = std::min<std::size_t>(256, frames);
    for (std::size_t j = 0; j < fade; ++j) {
        // Using j + 1 makes the last faded frame reach cos(pi), a gain of 0, so the zeros after it
        // follow without a step.
        const float g = 0.5f * std::cos(3.1415927f * static_cast<float>(j + 1) / static_cast<float>(fade)) + 0.5f;
        block[2 * j] *= g;
        block[2 * j + 1] *= g;
    }
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(2 * fade), block.begin() + static_cast<std::ptrdiff_t>(2 * frames), 0.0f);
    held_left = 0.0f;
    held_right = 0.0f;
    expected_start.reset();
    // Faded to silence, the next play starts as the first one (and an export) does.
    primed = false;
}

} // namespace daw::mixer
