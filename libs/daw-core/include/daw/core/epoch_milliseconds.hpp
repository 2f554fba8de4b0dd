#pragma once
// Whole milliseconds since 1970 of a time given as seconds and nanoseconds,
// as file times and the wall clock are shown to users and stored in names:
// seconds × 1000 + nanoseconds / 1,000,000, and 0 for a time before 1970.
// Pure; any thread.

#include <cstdint>

namespace daw::core {

[[nodiscard]] constexpr std::uint64_t epoch_milliseconds(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1'000'000;
}

} // namespace daw::core
