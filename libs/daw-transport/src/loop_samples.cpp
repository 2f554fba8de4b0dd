/*
 * Turns a loop given in beats into sample positions and carries a playhead through it; the end
 * sample lies outside the loop.
 */
#include "daw/transport/loop_samples.hpp"

namespace daw::transport {

std::optional<LoopSamples> loop_samples(const TempoMap& tempo_map, std::uint32_t sample_rate, double start_beats,
                                        double end_beats) noexcept {
    // Written negated so that a NaN bound is refused too.
    if (!(start_beats < end_beats)) return std::nullopt;
    const std::uint64_t start = tempo_map.beats_to_samples(sample_rate, start_beats);
    const std::uint64_t end = tempo_map.beats_to_samples(sample_rate, end_beats);
    // Testing the order first keeps the unsigned subtraction from wrapping.
    if (end <= start || end - start < kShortestLoopFrames) return std::nullopt;
    return LoopSamples{start, end};
}

LoopedMove play_through_loop(std::uint64_t position, std::uint64_t frames,
                             const std::optional<LoopSamples>& loop) noexcept {
    if (!loop || position >= loop->end || frames < loop->end - position) return {position + frames, 0};
    // Loop 100..200, position 190, 250 frames: over is 240, giving position 140 after 3 wraps.
    const std::uint64_t over = frames - (loop->end - position);
    return {loop->start + over % loop->length(), 1 + over / loop->length()};
}

} // namespace daw::transport
