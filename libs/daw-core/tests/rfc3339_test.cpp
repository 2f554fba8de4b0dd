/*
 * Checks that a timespec becomes RFC 3339 text in UTC, with the offset written as +00:00.
 */
#include "daw/core/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Rfc3339, WritesUtcWithTheFewestFractionDigitsTheValueNeeds) {
    struct Case {
        const char* what;
        timespec time;
        std::string text;
    };
    // The fraction has 0, 3, 6 or 9 digits. Nanoseconds count forward even before 1970, so {-1,
    // 500'000'000} is half a second before the epoch.
    const Case cases[] = {
        {"the epoch", {0, 0}, "1970-01-01T00:00:00+00:00"},
        {"whole seconds", {1769860800, 0}, "2026-01-31T12:00:00+00:00"},
        {"milliseconds", {1769860800, 250'000'000}, "2026-01-31T12:00:00.250+00:00"},
        {"microseconds", {1769860800, 250'001'000}, "2026-01-31T12:00:00.250001+00:00"},
        {"nanoseconds", {1769860800, 1}, "2026-01-31T12:00:00.000000001+00:00"},
        {"before 1970", {-1, 500'000'000}, "1969-12-31T23:59:59.500+00:00"},
        {"leap day", {951782400, 0}, "2000-02-29T00:00:00+00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(daw::core::rfc3339_utc(c.time), c.text) << c.what;
}

} // namespace
