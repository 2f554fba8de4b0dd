#pragma once
// Streaming two-channel windowed-sinc sample-rate converter for live input: a
// fixed output chunk (at most 4096 frames), a variable input chunk whose size
// it announces, and a conversion ratio that may move within 1.05 of the base
// ratio, ramped linearly over one chunk. `create` runs on a control thread and
// allocates every buffer; every other call is for the audio thread and never
// allocates, locks or throws.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "daw/audio_graph/windowed_sinc_table.hpp"

namespace daw::audio_graph {

class SincStereoResampler {
public:
    static constexpr std::size_t kMaxChunkFrames = 4096;
    static constexpr double kMaxRelativeRatio = 1.05;

    // Converts `input_rate` to `output_rate`; fails with the converter's own
    // text on a rate of 0.
    [[nodiscard]] static std::expected<SincStereoResampler, std::string> create(std::uint32_t input_rate,
                                                                               std::uint32_t output_rate);

    // Drift control: moves the smoothed ratio one step toward the ratio that
    // brings a ring filled to `ring_fill` (0..1) back to half full, and ramps the
    // conversion toward it over the next chunk.
    void steer_toward_half_full_realtime(double ring_fill) noexcept;

    // The output chunk; false (and unchanged) above kMaxChunkFrames or at 0.
    bool set_chunk_frames_realtime(std::size_t frames) noexcept;
    [[nodiscard]] std::size_t chunk_frames() const noexcept { return chunk_frames_; }

    // Input frames the next chunk consumes; within input_capacity_frames() for
    // every ratio the drift control can reach.
    [[nodiscard]] std::size_t input_frames_next() const noexcept { return needed_input_; }
    [[nodiscard]] std::size_t input_capacity_frames() const noexcept { return input_left_.size(); }

    // The planar buffers `process_chunk_realtime` reads from and writes to.
    [[nodiscard]] std::span<float> input_left() noexcept { return input_left_; }
    [[nodiscard]] std::span<float> input_right() noexcept { return input_right_; }
    [[nodiscard]] std::span<const float> output_left() const noexcept { return output_left_; }
    [[nodiscard]] std::span<const float> output_right() const noexcept { return output_right_; }

    // Converts the first `input_frames` of the input buffers (which must equal
    // input_frames_next()) into chunk_frames() output frames; returns the count
    // produced, or 0 when `input_frames` is not what the chunk needs.
    std::size_t process_chunk_realtime(std::size_t input_frames) noexcept;

    [[nodiscard]] double smoothed_ratio() const noexcept { return smoothed_ratio_; }
    // The ratio (output / input rate) the last chunk ended at and the one the next ends at.
    [[nodiscard]] double current_ratio() const noexcept { return ratio_; }
    [[nodiscard]] double target_ratio() const noexcept { return target_ratio_; }

private:
    SincStereoResampler(double base_ratio, std::size_t max_input_frames);
    // The input position of each output frame of the next chunk, walked in one
    // place so that the announced input count and the conversion agree.
    template <typename Visit>
    double walk_chunk(Visit&& visit) const noexcept;
    void recompute_needed_input() noexcept;

    double base_ratio_;
    double ratio_;
    double target_ratio_;
    double smoothed_ratio_ = 1.0;
    std::size_t chunk_frames_ = kMaxChunkFrames;
    std::size_t needed_input_ = 0;
    double position_; // input position of the next output frame, in history frames
    WindowedSincTable table_;
    std::vector<float> history_left_; // kSincTaps frames kept from before, then this chunk's input
    std::vector<float> history_right_;
    std::vector<float> input_left_;
    std::vector<float> input_right_;
    std::vector<float> output_left_;
    std::vector<float> output_right_;
};

} // namespace daw::audio_graph
