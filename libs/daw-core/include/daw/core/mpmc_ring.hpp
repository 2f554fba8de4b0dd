#pragma once
// Bounded lock-free multi-producer multi-consumer ring of trivially copyable
// items, its `Capacity` cells held inline (nothing is allocated after
// construction). Any thread may push and pop, concurrently; a full ring
// refuses the push and an empty one the pop, both by returning false. Every
// cell carries a sequence number that says whose turn it is, so one
// compare-and-swap on an index claims a cell; threads that lose it retry.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "daw/core/spsc_ring.hpp"

namespace daw::core {

template <typename T, std::size_t Capacity>
class MpmcRing {
    static_assert(std::is_trivially_copyable_v<T>, "MpmcRing items are copied byte for byte");
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "MpmcRing capacity must be a power of two");

public:
    MpmcRing() noexcept {
        for (std::size_t i = 0; i < Capacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
    MpmcRing(const MpmcRing&) = delete;
    MpmcRing& operator=(const MpmcRing&) = delete;

    // Copies `item` in and returns true, or returns false when the ring is full.
    bool try_push(const T& item) noexcept {
        std::size_t position = enqueue_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[position & kMask];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto lag = static_cast<std::intptr_t>(sequence - position);
            if (lag == 0) {
                if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.value = item;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
                // Another producer took the cell and `position` now holds the
                // index it left: try that at once (a pause here only lengthens
                // the queue of producers behind the index).
            } else if (lag < 0) {
                return false; // the cell still holds the item of one lap ago
            } else {
                position = enqueue_.load(std::memory_order_relaxed);
            }
        }
    }

    // Copies the oldest item into `out` and returns true, or returns false when
    // the ring is empty (or its oldest item is still being written).
    bool try_pop(T& out) noexcept {
        std::size_t position = dequeue_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[position & kMask];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto lag = static_cast<std::intptr_t>(sequence - (position + 1));
            if (lag == 0) {
                if (dequeue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    out = cell.value;
                    cell.sequence.store(position + Capacity, std::memory_order_release);
                    return true;
                }
            } else if (lag < 0) {
                return false;
            } else {
                position = dequeue_.load(std::memory_order_relaxed);
            }
        }
    }

    // Exact while no other thread pushes or pops; approximate otherwise.
    [[nodiscard]] std::size_t size() const noexcept {
        const std::size_t pushed = enqueue_.load(std::memory_order_acquire);
        const std::size_t popped = dequeue_.load(std::memory_order_acquire);
        return pushed > popped ? pushed - popped : 0;
    }
    [[nodiscard]] static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    static constexpr std::size_t kMask = Capacity - 1;

    struct Cell {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };

    std::array<Cell, Capacity> cells_;
    alignas(kCacheLine) std::atomic<std::size_t> enqueue_{0}; // next position a producer claims
    alignas(kCacheLine) std::atomic<std::size_t> dequeue_{0}; // next position a consumer claims
};

} // namespace daw::core
