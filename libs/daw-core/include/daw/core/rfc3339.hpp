#pragma once
// A moment as RFC 3339 text in UTC: "T" between date and time, no fraction or
// 3, 6 or 9 fraction digits (as few as the value needs) and the offset written
// "+00:00", for example "2026-01-31T12:00:00.250+00:00". Times before 1970
// are written too; a year the calendar functions cannot hold gives "".
// Pure function, any thread.

#include <ctime>
#include <string>

namespace daw::core {

[[nodiscard]] std::string rfc3339_utc(const struct timespec& time);

} // namespace daw::core
