#pragma once
// What the machine was doing while a benchmark ran, printed beside its
// figures: the load average, and this process's resident memory and its peak
// since the last reset (the peak `/usr/bin/time -v` reports, restartable).

#include <cstdint>
#include <string>

namespace bench {

// "1.52 1.61 1.70", the 1, 5 and 15 minute load averages.
[[nodiscard]] std::string load_average();

[[nodiscard]] std::uint64_t resident_bytes();
[[nodiscard]] std::uint64_t peak_resident_bytes();
// The peak starts again from what is resident now.
void reset_peak_resident();

} // namespace bench
