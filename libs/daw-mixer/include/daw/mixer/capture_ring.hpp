#pragma once
// The producer end of a recording capture ring: the mixer copies a source's
// block in as far as it fits and drops the rest, never waiting for the
// recorder that consumes the other end. One producer, one consumer.

#include <memory>
#include <span>

#include "daw/core/float_ring.hpp"

namespace daw::mixer {

class CaptureRingWriter {
public:
    explicit CaptureRingWriter(std::shared_ptr<core::FloatRing> ring) : ring_(std::move(ring)) {}

    // Copies the longest prefix that fits; returns how many samples were taken.
    std::size_t push(std::span<const float> block) noexcept { return ring_->write(block); }
    [[nodiscard]] const std::shared_ptr<core::FloatRing>& ring() const noexcept { return ring_; }

private:
    std::shared_ptr<core::FloatRing> ring_;
};

} // namespace daw::mixer
