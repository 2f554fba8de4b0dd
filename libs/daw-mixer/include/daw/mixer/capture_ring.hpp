#pragma once
// The producer end of a recording capture ring: the mixer copies a source's
// block in as far as it fits and drops the rest, never waiting for the
// recorder that consumes the other end. One producer, one consumer. Dropped
// samples are counted (a running total shared with the recorder, which reads
// it on its own thread) so the recorder can keep the take's timing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "daw/core/float_ring.hpp"

namespace daw::mixer {

using CaptureDropCount = std::atomic<std::uint64_t>;

class CaptureRingWriter {
public:
    explicit CaptureRingWriter(std::shared_ptr<core::FloatRing> ring)
        : ring_(std::move(ring)), dropped_(std::make_shared<CaptureDropCount>(0)) {}

    // Copies the longest prefix that fits and counts the rest as dropped;
    // returns how many samples were taken.
    std::size_t push(std::span<const float> block) noexcept {
        const std::size_t taken = ring_->write(block);
        if (taken < block.size()) dropped_->fetch_add(block.size() - taken, std::memory_order_release);
        return taken;
    }
    [[nodiscard]] const std::shared_ptr<core::FloatRing>& ring() const noexcept { return ring_; }
    // Samples dropped since construction; the consumer reads it after draining the ring.
    [[nodiscard]] std::shared_ptr<const CaptureDropCount> dropped_samples() const noexcept { return dropped_; }

private:
    std::shared_ptr<core::FloatRing> ring_;
    std::shared_ptr<CaptureDropCount> dropped_;
};

} // namespace daw::mixer
