#pragma once
// The process-wide autosave settings: the period in seconds (10..600, 30 at
// start) and the number of generations kept per project (1..20, 5 at start).
// Any thread may read or configure them; values are stored clamped.

#include <atomic>
#include <cstdint>

namespace korvanel::recovery {

inline constexpr std::uint64_t default_autosave_interval_secs = 30;
inline constexpr std::uint64_t default_autosave_retention = 5;

[[nodiscard]] std::uint64_t autosave_interval_secs() noexcept;
[[nodiscard]] std::uint64_t autosave_retention() noexcept;

// The interval clamped to 10..600; a retention of 0 kept as 1, above 20 as 20.
void configure_autosave(std::uint64_t interval_secs, std::uint64_t retention) noexcept;

} // namespace korvanel::recovery
