#pragma once
// Bounded lock-free single-producer single-consumer ring of 32-bit floats with
// partial writes and reads: a write takes as many samples as fit and says how
// many, a read gives as many as are there. Wait-free on both sides, no
// allocation after construction.

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

#include "daw/core/spsc_ring.hpp"

namespace daw::core {

class FloatRing {
public:
    explicit FloatRing(std::size_t capacity);
    FloatRing(const FloatRing&) = delete;
    FloatRing& operator=(const FloatRing&) = delete;

    // Producer: copies the longest prefix of `samples` that fits; returns its length.
    std::size_t write(std::span<const float> samples) noexcept;
    // Consumer: fills the longest prefix of `out` that is available; returns its length.
    std::size_t read(std::span<float> out) noexcept;
    // Consumer: drops up to `count` samples; returns how many were dropped.
    std::size_t skip(std::size_t count) noexcept;

    [[nodiscard]] std::size_t readable() const noexcept;
    [[nodiscard]] std::size_t writable() const noexcept;
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

private:
    const std::size_t capacity_;
    const std::size_t storage_len_; // capacity + 1: one slot tells full from empty
    std::unique_ptr<float[]> data_;
    alignas(kCacheLine) std::atomic<std::size_t> head_{0};
    alignas(kCacheLine) std::atomic<std::size_t> tail_{0};
};

} // namespace daw::core
