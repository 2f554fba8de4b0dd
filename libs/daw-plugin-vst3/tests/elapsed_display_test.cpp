/*
 * Checks display_elapsed against a table of nanosecond counts, from zero and a single nanosecond
 * up to two minutes; the decimals stop at the last nonzero digit, so 1'500'000'000 gives 1.5s.
 */
#include "daw/plugin_vst3/main_thread_wait.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ElapsedDisplay, SecondsWithUpToNineDecimalsAndNoTrailingZeros) {
    using std::chrono::nanoseconds;
    const std::pair<long long, const char*> cases[] = {
        {30'000'000'000, "30s"},       {30'004'117'000, "30.004117s"}, {1'500'000'000, "1.5s"},
        {1, "0.000000001s"},           {0, "0s"},                      {999'999'999, "0.999999999s"},
        {120'000'000'010, "120.00000001s"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(daw::plugin_vst3::display_elapsed(nanoseconds(count)), text) << count;
    }
}

} // namespace
