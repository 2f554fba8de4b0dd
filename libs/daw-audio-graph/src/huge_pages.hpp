#pragma once
// A whole decoded or converted file is one buffer of up to gigabytes, written
// once from front to back. Asking the kernel to back it with huge pages, where
// it allows that, turns tens of thousands of page faults into a few dozen.
// Advice only: nothing changes when the kernel declines. Worker threads.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace daw::audio_graph {

inline void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
    constexpr std::size_t kWorthIt = std::size_t{8} << 20;
    constexpr std::uintptr_t kPage = 4096;
    if (data == nullptr || bytes < kWorthIt) return;
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (first + bytes) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Room for `samples` floats, advised before anything touches it.
inline void reserve_with_huge_pages(std::vector<float>& buffer, std::size_t samples) {
    buffer.reserve(samples);
    advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(float));
}

} // namespace daw::audio_graph
