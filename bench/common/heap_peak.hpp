#pragma once
// Heap accounting for benchmarks: this program's operator new and delete count
// the bytes in use and their high-water mark. Any thread.

#include <cstddef>

namespace bench {

[[nodiscard]] std::size_t heap_in_use() noexcept;
// Starts a new high-water mark at the bytes in use now.
void reset_heap_peak() noexcept;
[[nodiscard]] std::size_t heap_peak() noexcept;
// Every allocation since the program started.
[[nodiscard]] std::size_t heap_allocations() noexcept;

} // namespace bench
