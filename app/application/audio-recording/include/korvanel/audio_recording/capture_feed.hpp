#pragma once
// Where a capture thread reads a track's input from: the consumer end of a
// lock-free ring filled on the audio thread, plus the running count of
// samples its producer had to drop and, for a device input, the gaps where
// the device never delivered frames. Capture thread only.

#include "daw/core/float_ring.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace korvanel::audio_recording {

// `samples` samples the device never delivered, missing after the first `at`
// samples of the feed.
struct FeedGap {
    std::uint64_t at = 0;
    std::uint64_t samples = 0;
};

class CaptureFeed {
public:
    virtual ~CaptureFeed() = default;
    // Fills the longest available prefix of `out`; returns its length.
    virtual std::size_t read(std::span<float> out) noexcept = 0;
    // Samples that can be read now.
    [[nodiscard]] virtual std::size_t readable() const noexcept = 0;
    // Samples the producer has dropped in all, counted from its start (0 when not counted).
    [[nodiscard]] virtual std::uint64_t dropped_samples() const noexcept = 0;
    // The next gap, in order, each once; none while there is none. The
    // producer tells of a gap before the samples after it are readable.
    [[nodiscard]] virtual std::optional<FeedGap> next_gap() noexcept { return std::nullopt; }
};

class FloatRingFeed final : public CaptureFeed {
public:
    FloatRingFeed(std::shared_ptr<daw::core::FloatRing> ring,
                  std::shared_ptr<const std::atomic<std::uint64_t>> dropped = nullptr)
        : ring_(std::move(ring)), dropped_(std::move(dropped)) {}
    std::size_t read(std::span<float> out) noexcept override { return out.empty() ? 0 : ring_->read(out); }
    [[nodiscard]] std::size_t readable() const noexcept override { return ring_->readable(); }
    [[nodiscard]] std::uint64_t dropped_samples() const noexcept override {
        return dropped_ ? dropped_->load(std::memory_order_acquire) : 0;
    }

private:
    std::shared_ptr<daw::core::FloatRing> ring_;
    std::shared_ptr<const std::atomic<std::uint64_t>> dropped_;
};

} // namespace korvanel::audio_recording
