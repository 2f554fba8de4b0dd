/*
 * Passes float samples through a circular buffer without locks. The writing side stores only
 * head_, the reading side (read and skip) stores only tail_, and each loads the other's index with
 * acquire to pair with its release store. This holds for at most one writing and one reading
 * thread at a time.
 */
#include "daw/core/float_ring.hpp"

#include <algorithm>
#include <cstring>

namespace daw::core {

// The spare slot keeps the two extremes apart: equal indexes mean empty, and a full ring has head_
// one slot behind tail_.
FloatRing::FloatRing(std::size_t capacity)
    : capacity_(capacity), storage_len_(capacity + 1), data_(std::make_unique<float[]>(capacity + 1)) {
    if (capacity == 0) fatal_invariant("FloatRing capacity must be at least 1");
}

std::size_t FloatRing::readable() const noexcept {
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    // With 5 slots, head 1 and tail 3, the wrapped case gives 1 + 5 - 3 = 3 samples.
    return head >= tail ? head - tail : head + storage_len_ - tail;
}

std::size_t FloatRing::writable() const noexcept { return capacity_ - readable(); }

std::size_t FloatRing::write(std::span<const float> samples) noexcept {
    // An empty span may carry a null pointer, which memcpy must never see.
    if (samples.empty()) return 0;
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t used = head >= tail ? head - tail : head + storage_len_ - tail;
    const std::size_t count = std::min(samples.size(), capacity_ - used);
    // The copy is split at the end of storage: with 5 slots, head 4 and count 3, one sample goes
    // to the last slot and two to the front.
    const std::size_t first = std::min(count, storage_len_ - head);
    std::memcpy(data_.get() + head, samples.data(), first * sizeof(float));
    std::memcpy(data_.get(), samples.data() + first, (count - first) * sizeof(float));
    const std::size_t next = head + count;
    // Stored only after both copies, so a reader that sees the new head also sees the samples.
    head_.store(next >= storage_len_ ? next - storage_len_ : next, std::memory_order_release);
    return count;
}

std::size_t FloatRing::read(std::span<float> out) noexcept {
    if (out.empty()) return 0;
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t available = head >= tail ? head - tail : head + storage_len_ - tail;
    const std::size_t count = std::min(out.size(), available);
    const std::size_t first = std::min(count, storage_len_ - tail);
    std::memcpy(out.data(), data_.get() + tail, first * sizeof(float));
    std::memcpy(out.data() + first, data_.get(), (count - first) * sizeof(float));
    const std::size_t next = tail + count;
    // Releasing the slots before the copies finish would let the writer overwrite samples still
    // being read.
    tail_.store(next >= storage_len_ ? next - storage_len_ : next, std::memory_order_release);
    return count;
}

std::size_t FloatRing::skip(std::size_t count) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t available = head >= tail ? head - tail : head + storage_len_ - tail;
    const std::size_t n = std::min(count, available);
    const std::size_t next = tail + n;
    tail_.store(next >= storage_len_ ? next - storage_len_ : next, std::memory_order_release);
    return n;
}

} // namespace daw::core
