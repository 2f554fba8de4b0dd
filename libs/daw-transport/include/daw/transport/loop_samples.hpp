#pragma once
// A loop range in samples and the one rule both sides of the engine follow
// with it: playing position that reaches the loop end from before it goes on
// at the loop start (a position at or past the end plays through). The audio
// thread wraps by it at the sample; the engine worker maps the schedule
// position (the position run on through every wrap) back onto the timeline
// with it. Pure values and functions: any thread, no allocation.

#include <cstdint>
#include <optional>

#include "daw/transport/tempo_map.hpp"

namespace daw::transport {

// The shortest loop range the transport takes, in beats (a sixty-fourth
// note): at 960 BPM, the fastest tempo, 3.9 ms, 187 frames at 48 kHz, so a
// pass is longer than the wrap's 64-frame declick crossfade from 16.4 kHz up
// and a 4096-frame block holds some 22 passes at 48 kHz. Every pass costs
// a render of the whole mix and a chase of the held notes; shorter ranges
// would let one block hold thousands of them.
inline constexpr double kShortestLoopBeats = 1.0 / 16.0;

// A range that would loop but is shorter than the shortest loop (an empty
// range is none: it never loops).
[[nodiscard]] constexpr bool loop_range_too_short(double start_beats, double end_beats) noexcept {
    return end_beats > start_beats && end_beats - start_beats < kShortestLoopBeats;
}

struct LoopSamples {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // after start

    [[nodiscard]] std::uint64_t length() const noexcept { return end - start; }
    bool operator==(const LoopSamples&) const = default;
};

// The fewest samples a loop plays: the wrap's 64-frame declick crossfade, so
// a block holds at most one pass per 64 frames whatever the tempo map and the
// rate make of the beats.
inline constexpr std::uint64_t kShortestLoopFrames = 64;

// The samples of the loop [start, end) in beats; none when they do not make
// a range of at least the shortest loop's frames: such a loop plays through.
[[nodiscard]] std::optional<LoopSamples> loop_samples(const TempoMap& tempo_map, std::uint32_t sample_rate,
                                                      double start_beats, double end_beats) noexcept;

// Where playing `frames` from `position` ends, and how many loop wraps it takes
// on the way.
struct LoopedMove {
    std::uint64_t position = 0;
    std::uint64_t wraps = 0;
    bool operator==(const LoopedMove&) const = default;
};
[[nodiscard]] LoopedMove play_through_loop(std::uint64_t position, std::uint64_t frames,
                                           const std::optional<LoopSamples>& loop) noexcept;

} // namespace daw::transport
