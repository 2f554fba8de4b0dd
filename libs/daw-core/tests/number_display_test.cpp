/*
 * Checks the number text meant for display, which unlike the JSON form has no ".0" on whole
 * numbers and no exponent at any size tried here.
 */
#include "daw/core/number_display.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using daw::core::display_number;

TEST(NumberDisplay, ShortestRoundTripWithoutExponent) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.5"},   {-1.0, "-1"},           {4.0, "4"},
        {0.0, "0"},     {1e-7, "0.0000001"},    {1e21, "1000000000000000000000"},
        {0.1, "0.1"},   {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(display_number(c.value), c.text) << c.text;
}

TEST(NumberDisplay, SinglePrecisionUsesItsOwnShortestDigits) {
    // Formatted as a double, 0.1f would show as 0.10000000149011612.
    EXPECT_EQ(display_number(0.1f), "0.1");
    EXPECT_EQ(display_number(120.0f), "120");
    // The literal rounds to the smallest positive float, for which one digit is enough.
    EXPECT_EQ(display_number(1.0e-45f), "0.000000000000000000000000000000000000000000001");
    EXPECT_EQ(display_number(std::numeric_limits<float>::quiet_NaN()), "NaN");
}

} // namespace
