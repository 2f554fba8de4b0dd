/*
 * Replaces the global operator new and delete so that tests can watch and limit heap use. The
 * replaced forms all go through allocate, allocate_aligned or release, which consult thread-local
 * state that scope objects set on construction and put back on destruction. Scopes must therefore
 * end in reverse order, on the thread that opened them. Violations go into one counter shared by
 * all threads, so ExpectNoAllocation compares two readings of it.
 */
#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// A depth, not a flag, so that leaving an inner section keeps the outer one in force.
thread_local int t_realtime_depth = 0;
thread_local std::size_t t_largest_allocation = 0;
thread_local std::size_t t_refused_above = SIZE_MAX;
std::atomic<std::size_t> g_violations{0};

void note_heap_use() noexcept {
    if (t_realtime_depth > 0) {
        g_violations.fetch_add(1, std::memory_order_relaxed);
    }
}

void note_size(std::size_t size) noexcept {
    if (size > t_largest_allocation) t_largest_allocation = size;
}

void* allocate(std::size_t size) {
    // Counted and measured before the limit is checked, so a refused request still shows in both
    // figures.
    note_heap_use();
    note_size(size);
    if (size > t_refused_above) throw std::bad_alloc();
    // malloc(0) may return null, which the next line would take for exhausted memory.
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    note_heap_use();
    note_size(size);
    if (size > t_refused_above) throw std::bad_alloc();
    auto alignment = static_cast<std::size_t>(align);
    // Zero would stay zero in the rounding below. Otherwise 20 bytes at alignment 16 become 35 /
    // 16 * 16 = 32.
    if (size == 0) size = alignment;
    // aligned_alloc wants a size that is a multiple of the alignment.
    size = (size + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, size)) return p;
    throw std::bad_alloc();
}

// free accepts blocks from malloc and aligned_alloc alike, so one function serves every delete.
// Deleting null is not counted.
void release(void* p) noexcept {
    if (p == nullptr) return;
    note_heap_use();
    std::free(p);
}

} // namespace

namespace daw::testing {

RealtimeSection::RealtimeSection() noexcept { ++t_realtime_depth; }
RealtimeSection::~RealtimeSection() { --t_realtime_depth; }

// Zero lifts all nested sections at once: depth 2 becomes 0, then 2 again at the end.
AllowAllocation::AllowAllocation() noexcept : saved_depth_(t_realtime_depth) { t_realtime_depth = 0; }
AllowAllocation::~AllowAllocation() { t_realtime_depth = saved_depth_; }

// Nested objects each see the largest block of their own lifetime; the outer
// one gets the larger of its own and the inner one's back.
LargestAllocation::LargestAllocation() noexcept : saved_(t_largest_allocation) { t_largest_allocation = 0; }
// With 100 saved and 4096 seen since, 4096 stays; with 8192 saved, 8192 comes back.
LargestAllocation::~LargestAllocation() {
    if (saved_ > t_largest_allocation) t_largest_allocation = saved_;
}
std::size_t LargestAllocation::bytes() const noexcept { return t_largest_allocation; }

// Replaces an outer limit instead of combining with it, so an inner scope can also loosen it.
RefuseAllocationsAbove::RefuseAllocationsAbove(std::size_t bytes) noexcept : saved_(t_refused_above) {
    t_refused_above = bytes;
}
RefuseAllocationsAbove::~RefuseAllocationsAbove() { t_refused_above = saved_; }

std::size_t realtime_violations() noexcept { return g_violations.load(std::memory_order_relaxed); }

bool in_realtime_section() noexcept { return t_realtime_depth > 0; }

ExpectNoAllocation::ExpectNoAllocation() noexcept : start_(realtime_violations()) {}

ExpectNoAllocation::~ExpectNoAllocation() {
    // Taken before the failure text is built, so heap use by the reporting cannot change the
    // figure. Violations on other threads during the span are included.
    const std::size_t grown = realtime_violations() - start_;
    if (grown != 0) {
        ADD_FAILURE() << grown << " heap allocation(s) or free(s) inside a real-time section";
    }
}

} // namespace daw::testing

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Nothrow forms report failure as null, so the bad_alloc of a refusal must stop here.
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try { return allocate_aligned(size, align); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try { return allocate_aligned(size, align); } catch (...) { return nullptr; }
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
