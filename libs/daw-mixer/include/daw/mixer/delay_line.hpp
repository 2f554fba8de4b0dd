#pragma once
// A fixed ring used for plug-in delay compensation and for return alignment:
// delays an interleaved stereo block in place by up to `kMaxDelayFrames`
// frames (a second at 96 kHz, so a plug-in reporting a second of latency at
// the usual rates is compensated to the frame). Created on a control thread; processed
// by the mixer's owner thread without allocation. Ring samples stored past the
// cache reach other threads only after `complete_stores`, which the mixer
// calls at the end of every cycle (the owner thread always reads back what it
// stored). `DelayLineReserve` carries lines built on a control thread to the
// audio thread so the first latent plan does not allocate there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "daw/mixer/mixer_limits.hpp"

namespace daw::mixer {

class DelayLine {
public:
    static constexpr std::size_t kMaxDelayFrames = 96'000;
    // Samples, two per frame, with room for the sample written as the oldest
    // is read, rounded up to whole cache lines: blocks of a whole number of
    // lines then start on a line after every wrap too, so their stores past
    // the cache fill whole lines instead of splitting one at each end.
    static constexpr std::size_t kLineSamples = 16;
    static constexpr std::size_t kLength = (2 * (kMaxDelayFrames + 1) + kLineSamples - 1) / kLineSamples * kLineSamples;

    DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // The delay in samples the mixer applies for `frames` frames of delay.
    [[nodiscard]] static std::size_t clamp_delay_samples(std::uint64_t frames) noexcept {
        const std::uint64_t samples = frames * 2;
        return samples > 2 * kMaxDelayFrames ? 2 * kMaxDelayFrames : static_cast<std::size_t>(samples);
    }

    // Delays `block` in place by `delay` samples (callers skip a delay of 0).
    // A block of zeros going into a ring that holds nothing but zeros touches
    // no ring memory; a block whose delay reaches back past it is stored
    // around the cache, as nothing reads it again before it would be evicted.
    void process(std::span<float> block, std::size_t delay) noexcept;

    // The same for a block that starts `delay` samples into `buffer` (the
    // room before it is scratch): the delayed block is left at the start of
    // `buffer`. A delay shorter than the block takes what it reads from
    // before the block out of a copy of the samples written last, which stays
    // in cache while the block goes into the ring past it, and the block
    // itself moves nowhere: the ring is then only written, and holds what it
    // would hold after `process`.
    void process_shifted(std::span<float> buffer, std::size_t delay) noexcept;

    // Asks for the ring samples the next block of `samples` samples writes,
    // last touched a whole ring ago, to be fetched for writing where `process`
    // stores them through the cache (a delay shorter than the block), and for those
    // it reads `delay` behind that it has not written itself. `process` asks
    // for a next block of its own size; the mixer asks again a few entries
    // before that block, by when the render cycle may have evicted them.
    void prefetch(std::size_t samples, std::size_t delay) const noexcept;

    // Orders the stores made past the cache by this thread before its later
    // stores, so a line handed to another thread (or freed) holds them all.
    // Once per cycle rather than per block: each one waits for the stores to
    // drain to memory.
    static void complete_stores() noexcept;

    // Silences the `samples` samples written last, keeping position and fill.
    void reset_tail(std::size_t samples) noexcept;

    void clear_fill() noexcept { filled_ = 0; }
    [[nodiscard]] std::size_t write_pos() const noexcept { return write_pos_; }
    [[nodiscard]] std::size_t filled() const noexcept { return filled_; }

private:
    // Writes `block` into the ring at the write position past the cache.
    void store_block(std::span<const float> block) noexcept;

    static constexpr std::size_t kRecentCapacity = kMaxBlockSamples;

    // The ring, starting on a cache line so blocks stored past the cache fill
    // whole lines, then the `recent_count_` samples written last, oldest
    // first: all that a delay shorter than a block reads from before the block.
    std::vector<float> storage_;
    float* ring_ = nullptr;
    float* recent_ = nullptr;
    std::size_t recent_count_ = 0;
    std::size_t write_pos_ = 0;
    std::size_t filled_ = 0;
    // How many of the samples written last are zeros, up to the length: at
    // the length the ring holds zeros only.
    std::size_t zero_tail_ = kLength;
};

// Fresh delay lines prepared off the audio thread.
class DelayLineReserve {
public:
    DelayLineReserve() = default;
    static DelayLineReserve with_lines(std::size_t count);

    [[nodiscard]] std::size_t size() const noexcept { return lines_.size(); }
    // A prepared line, or a new one when the reserve is exhausted.
    std::unique_ptr<DelayLine> take();

private:
    std::vector<std::unique_ptr<DelayLine>> lines_;
};

} // namespace daw::mixer
