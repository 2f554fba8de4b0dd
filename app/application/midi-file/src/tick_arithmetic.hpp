#pragma once

#include <cstdint>
#include <limits>

namespace korvanel::midi_file {

// Tick positions stop at the largest value rather than wrapping past it.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

} // namespace korvanel::midi_file
