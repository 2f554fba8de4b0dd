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

struct LoopSamples {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // after start

    [[nodiscard]] std::uint64_t length() const noexcept { return end - start; }
    bool operator==(const LoopSamples&) const = default;
};

// The samples of the loop [start, end) in beats; none when they do not make
// a range of at least one sample.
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
