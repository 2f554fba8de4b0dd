#pragma once
// The hand-off of one take from its capture thread to the batch's writer
// thread: a bounded lock-free ring of whole interleaved frames, the frames
// that did not fit when the capture thread ended, and the take's account,
// published by the engine worker once the capture thread has been joined.
// The capture thread writes the ring and the tail; the writer reads both
// only after `ended()` says so.

#include "korvanel/audio_recording/recorded_take.hpp"

#include "daw/core/float_ring.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::audio_recording {

class TakeStream {
public:
    TakeStream(std::string track_id, std::uint16_t channels, std::uint32_t sample_rate, std::size_t ring_samples)
        : track_id_(std::move(track_id)), channels_(channels == 0 ? 1 : channels), sample_rate_(sample_rate),
          blocks_(ring_samples) {}

    [[nodiscard]] const std::string& track_id() const noexcept { return track_id_; }
    [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }
    [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] daw::core::FloatRing& blocks() noexcept { return blocks_; }

    // Capture thread, as it ends: the frames still waiting for room in the ring.
    void set_tail(std::vector<float> tail) { tail_ = std::move(tail); }

    // Engine worker, after joining the capture thread: the take, or none when
    // the capture failed and the file is to be removed.
    void end(std::optional<CapturedTake> take) {
        take_ = std::move(take);
        ended_.store(true, std::memory_order_release);
    }

    // Writer thread.
    [[nodiscard]] bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }
    [[nodiscard]] const std::optional<CapturedTake>& take() const noexcept { return take_; }
    [[nodiscard]] std::vector<float>& tail() noexcept { return tail_; }

private:
    const std::string track_id_;
    const std::uint16_t channels_;
    const std::uint32_t sample_rate_;
    daw::core::FloatRing blocks_;
    std::vector<float> tail_;
    std::optional<CapturedTake> take_;
    std::atomic<bool> ended_{false};
};

} // namespace korvanel::audio_recording
