#include "korvanel/process_heap/keep_freed_pages.hpp"

#include <malloc.h>

namespace korvanel::process_heap {

namespace {
constexpr int kLargestHeapBlock = 32 << 20;
constexpr int kFreeTopKept = 128 << 20;
} // namespace

void keep_freed_pages() noexcept {
    // A set threshold also stops glibc from moving them by itself.
    ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    ::mallopt(M_TRIM_THRESHOLD, kFreeTopKept);
}

} // namespace korvanel::process_heap
