/*
 * Counts malloc and free calls made inside real-time sections through the sanitizer runtime's
 * hooks, using the section depth kept by the allocation trap. Without an address or thread
 * sanitizer there is nothing to hook, and installing reports false.
 */
#include "daw/testing/heap_call_trap.hpp"

#include "daw/testing/allocation_trap.hpp"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DAW_TESTING_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DAW_TESTING_SANITIZER_HOOKS 1
#endif
#endif

#ifdef DAW_TESTING_SANITIZER_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace daw::testing {
namespace {

std::atomic<std::size_t> heap_calls{0};

[[maybe_unused]] void count_malloc(const volatile void*, std::size_t) {
    if (in_realtime_section()) heap_calls.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] void count_free(const volatile void* block) {
    // free(nullptr) releases nothing, so it does not count.
    if (block != nullptr && in_realtime_section()) heap_calls.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

bool install_heap_call_trap() noexcept {
#ifdef DAW_TESTING_SANITIZER_HOOKS
    // The static initialiser registers the hooks once, even with concurrent callers; later calls
    // return the first result.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0;
    return installed;
#else
    return false;
#endif
}

std::size_t realtime_heap_calls() noexcept { return heap_calls.load(std::memory_order_relaxed); }

} // namespace daw::testing
