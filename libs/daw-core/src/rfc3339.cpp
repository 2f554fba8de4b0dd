/*
 * Formats a timespec as a UTC date and time ending in +00:00. The fraction is left out when zero
 * and otherwise gets 3, 6 or 9 digits, the fewest that lose nothing. A failed conversion gives an
 * empty string.
 */
#include "daw/core/rfc3339.hpp"

#include <cstdio>

namespace daw::core {

std::string rfc3339_utc(const struct timespec& time) {
    std::tm parts{};
    if (::gmtime_r(&time.tv_sec, &parts) == nullptr) return {};
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    if (length == 0) return {};
    std::string out(text, length);
    const long nanos = time.tv_nsec;
    if (nanos > 0) {
        char fraction[32];
        if (nanos % 1000000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%03ld", nanos / 1000000);
        } else if (nanos % 1000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%06ld", nanos / 1000);
        } else {
            std::snprintf(fraction, sizeof fraction, ".%09ld", nanos);
        }
        out += fraction;
    }
    out += "+00:00";
    return out;
}

} // namespace daw::core
