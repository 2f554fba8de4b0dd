#pragma once
// Counts malloc and free calls made inside real-time sections, including those
// of libraries that bypass operator new (Rubber Band allocates with malloc and
// posix_memalign). Uses the sanitizer runtime's allocation hooks, which every
// test build has; the count complements the operator-new trap of daw::testing.

#include <atomic>
#include <cstddef>

#include "daw/testing/allocation_trap.hpp"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace korvanel::audio_files::testing {

inline std::atomic<std::size_t> realtime_heap_calls{0};

inline void count_malloc(const volatile void*, std::size_t) {
    if (daw::testing::in_realtime_section()) realtime_heap_calls.fetch_add(1, std::memory_order_relaxed);
}
inline void count_free(const volatile void* block) {
    if (block != nullptr && daw::testing::in_realtime_section()) {
        realtime_heap_calls.fetch_add(1, std::memory_order_relaxed);
    }
}

// Installs the hooks once per test program.
inline void install_heap_call_trap() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0;
    (void)installed;
}

} // namespace korvanel::audio_files::testing
