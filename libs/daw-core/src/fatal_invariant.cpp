/*
 * Writes a message and a newline to stderr, flushes it, then aborts without returning.
 */
#include "daw/core/fatal_invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace daw::core {

void fatal_invariant(std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace daw::core
