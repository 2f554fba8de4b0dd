#pragma once
// Counts every malloc-family call of this program, operator new included,
// while counting is switched on, so a benchmark can show that a rendering loop
// makes none, Rubber Band's own allocations included. Any thread.

#include <cstddef>

namespace bench {

void count_heap_calls(bool on) noexcept;
[[nodiscard]] std::size_t heap_calls() noexcept;

} // namespace bench
