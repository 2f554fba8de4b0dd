#pragma once
// The audio graph's TimeStretcher over Rubber Band (real-time mode, stereo, one
// thread): the faster engine live, the finer one offline. Its time ratio follows
// the rate the player sets; each call emits exactly the frames asked for from a
// FIFO whose cushion, growing with the rate, is the output latency the player
// feeds it ahead by (a frame not produced in time is zero-filled and counted).
// Built on a control thread; `reset`, `set_rate`, `process` and `seek_preroll`
// run on the rendering thread and never allocate, lock or block. Rubber Band's
// header stays in this class's source file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "daw/audio_graph/time_stretcher.hpp"

namespace korvanel::audio_files {

class RubberBandTimeStretcher final : public daw::audio_graph::TimeStretcher {
public:
    enum class Preset : std::uint8_t { Live, Offline };

    // `max_block_frames` is the most output frames one `process` asks for.
    RubberBandTimeStretcher(std::uint32_t sample_rate, Preset preset, std::size_t max_block_frames);
    ~RubberBandTimeStretcher() override;
    RubberBandTimeStretcher(const RubberBandTimeStretcher&) = delete;
    RubberBandTimeStretcher& operator=(const RubberBandTimeStretcher&) = delete;

    void reset() noexcept override;
    [[nodiscard]] daw::audio_graph::StretchLatency latency() const noexcept override;
    void process(std::span<const float> input, std::span<float> output) noexcept override;
    void set_rate(double rate) noexcept override;
    void seek_preroll(std::span<const float> input, double playback_rate) noexcept override;

    [[nodiscard]] Preset preset() const noexcept;
    // Output frames zero-filled because the stretcher had not produced them yet.
    [[nodiscard]] std::uint64_t underrun_frames() const noexcept;
    // Produced frames dropped because the output FIFO was full.
    [[nodiscard]] std::uint64_t overflow_frames() const noexcept;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

} // namespace korvanel::audio_files
