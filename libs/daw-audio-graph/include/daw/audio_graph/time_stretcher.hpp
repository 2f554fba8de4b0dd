#pragma once
// The time-stretch engine a warped clip is played through. The audio graph
// only drives it; the clip layer supplies the implementation. Every operation
// runs on the thread that renders the mixer and must not allocate, lock or
// block; buffers are interleaved stereo, frames = samples / 2.

#include <cstddef>
#include <span>

namespace daw::audio_graph {

struct StretchLatency {
    // Frames the stretcher is primed with before it plays from a new position.
    std::size_t input_frames = 0;
    // Source frames by which its output trails its input. The player feeds it
    // that far ahead of the source frame it plays, so the output lines up.
    std::size_t output_frames = 0;
};

class TimeStretcher {
public:
    virtual ~TimeStretcher() = default;

    // Forgets all buffered audio and state.
    virtual void reset() noexcept = 0;
    // At the rate last set.
    [[nodiscard]] virtual StretchLatency latency() const noexcept = 0;
    // Consumes every input frame and produces exactly as many frames as `output` holds.
    virtual void process(std::span<const float> input, std::span<float> output) noexcept = 0;
    // The rate, in source frames per output frame, that the next `process`
    // calls feed at. Their frame counts carry the rounding of whole frames; a
    // stretcher that keeps a time ratio follows this exact value instead.
    virtual void set_rate(double /*rate*/) noexcept {}
    // Primes the stretcher after `reset` with the `input_frames` frames that
    // precede the new read position, at the rate that follows, so that the next
    // `process` starts output `output_frames` source frames before that read
    // position.
    virtual void seek_preroll(std::span<const float> input, double playback_rate) noexcept = 0;
};

} // namespace daw::audio_graph
