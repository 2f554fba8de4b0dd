/*
 * Replaces the malloc family for the whole program: each function adds to a shared counter while
 * counting is on and then forwards to glibc's own entry point, so behaviour stays that of glibc.
 * The switch and the counter are relaxed atomics, usable from any thread but ordering nothing
 * else. The counter is never reset, so a caller reads it before and after a stretch and takes the
 * difference.
 */
#include "heap_call_count.hpp"

#include <atomic>
#include <cstdlib>

// glibc's own entry points, under the public names defined below.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Both are initialised at compile time, which matters because malloc can be called before any
// constructor of this program has run.
std::atomic<bool> counting{false};
std::atomic<std::size_t> calls{0};

void note() noexcept {
    if (counting.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {
void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    note();
    return __libc_realloc(block, size);
}
void free(void* block) {
    // Freeing null does no heap work and is not counted.
    if (block != nullptr) note();
    __libc_free(block);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    note();
    *block = __libc_memalign(alignment, size);
    return *block == nullptr ? 12 : 0; // ENOMEM
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
}

namespace bench {

void count_heap_calls(bool on) noexcept { counting.store(on, std::memory_order_relaxed); }
std::size_t heap_calls() noexcept { return calls.load(std::memory_order_relaxed); }

} // namespace bench
