/*
 * Forwards to LeakSanitizer's per-thread switches, which nest: each call with false needs a later
 * one with true.
 */
#include "daw/testing/thread_leak_counting.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace daw::testing {

void count_leaks_on_this_thread(bool counted) {
#if defined(__SANITIZE_ADDRESS__)
    if (counted) {
        __lsan_enable();
    } else {
        __lsan_disable();
    }
#else
    (void)counted;
#endif
}

} // namespace daw::testing
