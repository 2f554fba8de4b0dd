#pragma once
// Transport declick of one transport-gated source: a short crossfade from the
// last frame of the previous block when playback jumps, and a raised-cosine
// fade to silence in the block after the transport stops, which leaves the
// state fresh: the next play starts without a fade, as the first play and an
// offline render do. Owned by the mixer;
// used only by its owner thread; no allocation.

#include <cstdint>
#include <optional>
#include <span>

namespace daw::mixer {

struct SourceDeclickState {
    std::optional<std::uint64_t> expected_start;
    float held_left = 0.0f;
    float held_right = 0.0f;
    bool primed = false;

    // A primed state whose next block would not continue the last one.
    [[nodiscard]] bool discontinuous_at(std::uint64_t start) const noexcept {
        return primed && (!expected_start || *expected_start != start);
    }

    void apply_playing(std::uint64_t start, std::span<float> block) noexcept;
    void apply_stopping(std::uint64_t start, std::span<float> block) noexcept;

private:
    void crossfade_from_held(std::uint64_t start, std::span<float> block) noexcept;
};

} // namespace daw::mixer
