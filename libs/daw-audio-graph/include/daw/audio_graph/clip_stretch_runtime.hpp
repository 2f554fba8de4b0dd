#pragma once
// Feeds a TimeStretcher from shared PCM at a variable speed, block by block,
// carrying the fractional input frame between blocks so that over many blocks
// exactly rate x frames input frames are consumed. Built on a control thread
// (allocates its input buffer, large enough for the stretcher's pre-roll at the
// fastest rate); everything else runs on the rendering thread and never
// allocates, locks or fails.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "daw/audio_graph/time_stretcher.hpp"

namespace daw::audio_graph {

// Copies the stereo frames of `pcm` from `first_frame` on into the whole frames
// of `destination`; frames before 0 or past the end read as silence. An odd
// trailing sample of `destination` is left untouched.
void fill_from_pcm(std::span<const float> pcm, std::int64_t first_frame, std::span<float> destination) noexcept;

class ClipStretchRuntime {
public:
    static constexpr double kMinRate = 0.25;
    static constexpr double kMaxRate = 4.0;

    ClipStretchRuntime(std::unique_ptr<TimeStretcher> stretcher, std::size_t max_block_frames);

    // Stretches min(max_block_frames, output frames) output frames from `pcm`
    // starting at source frame `read_position`, at `rate` clamped to 0.25..4
    // (which the stretcher is told first); returns the input frames consumed,
    // which the caller adds to its position.
    std::size_t process_block_realtime(std::span<float> output, std::span<const float> pcm,
                                       std::int64_t read_position, double rate) noexcept;

    // Jumps: resets the stretcher and drops the carried fraction.
    void reset_realtime() noexcept;

    [[nodiscard]] TimeStretcher& stretcher() noexcept { return *stretcher_; }
    // The input buffer, also the pre-roll buffer after a jump.
    [[nodiscard]] std::span<float> input() noexcept { return input_; }
    [[nodiscard]] std::size_t input_capacity_frames() const noexcept { return input_.size() / 2; }
    [[nodiscard]] std::size_t max_block_frames() const noexcept { return max_block_frames_; }
    [[nodiscard]] double carry() const noexcept { return carry_; }

private:
    std::vector<float> input_;
    std::unique_ptr<TimeStretcher> stretcher_;
    std::size_t max_block_frames_;
    double carry_ = 0.0; // 0 <= carry < 1
};

} // namespace daw::audio_graph
