/*
 * Replaces the global operator new and delete with versions over malloc and free that keep shared
 * atomic tallies. An allocation adds its usable size to the bytes in use and may lift the peak; a
 * delete subtracts that size again. The reading functions load these tallies, and a peak reset
 * copies the current use into the peak.
 */
#include "heap_peak.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> allocations{0};

void count_allocation(void* block) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t size = malloc_usable_size(block);
    const std::size_t now = in_use.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t high = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `high`, so the loop ends once the peak is at least `now`.
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
}

} // namespace

// Kept in their own file so that no caller sees the malloc behind them.
void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like exhaustion here.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    count_allocation(block);
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    // The size must be read before free, while the block is still valid.
    in_use.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace bench {

std::size_t heap_in_use() noexcept { return in_use.load(); }
void reset_heap_peak() noexcept { peak.store(in_use.load()); }
std::size_t heap_peak() noexcept { return peak.load(); }
std::size_t heap_allocations() noexcept { return allocations.load(); }

} // namespace bench
