#pragma once
// Stops the process when an internal invariant is broken. Never reachable from
// document, command or plug-in input: bad input gets an error value instead.

#include <string_view>

namespace daw::core {

// Writes `text` and a newline to standard error, then aborts.
[[noreturn]] void fatal_invariant(std::string_view text) noexcept;

} // namespace daw::core
