#pragma once
// Counts the malloc and free calls made inside real-time sections, including
// those of libraries that bypass operator new (Rubber Band allocates with
// malloc and posix_memalign), through the sanitizer runtime's allocation
// hooks. The hooks exist only in a sanitizer build: elsewhere the trap cannot
// be installed, and a test skips its count with `kNoHeapCallTrap`. The count
// complements the operator-new trap of allocation_trap.hpp. Any thread.

#include <cstddef>
#include <string_view>

namespace daw::testing {

inline constexpr std::string_view kNoHeapCallTrap =
    "malloc and free are counted only in a sanitizer build (the hooks are the sanitizer runtime's)";

// Installs the hooks once per program; false when this build has no sanitizer runtime.
[[nodiscard]] bool install_heap_call_trap() noexcept;

// The malloc and free calls counted inside real-time sections so far, on every thread.
[[nodiscard]] std::size_t realtime_heap_calls() noexcept;

} // namespace daw::testing
