/*
 * Checks the mapping between automation values and gain in decibels against tables of input and
 * expected output, then checks that the two directions undo each other. The scale is linear in
 * decibels: value 0..1 spans 66 dB, from -60 to +6, while 0 itself means silence, minus infinity.
 * The tables also fix what happens to negative, too large, infinite and NaN input.
 */
#include "daw/core/gain_taper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace daw::core;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    double input;
    double expected;
};

// The pointer type includes noexcept, so a conversion that drops it no longer compiles here.
void expect_table(double (*f)(double) noexcept, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const double got = f(c.input);
        // Infinity needs an exact comparison: the difference of two equal infinities is NaN, which
        // no tolerance accepts.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(got, c.expected) << "input " << c.input;
        } else {
            EXPECT_NEAR(got, c.expected, 1e-12) << "input " << c.input;
        }
    }
}

// Value 0.5 gives -60 + 0.5 * 66 = -27 dB. Even 1e-12 lands just above -60 dB, so silence begins
// at 0 and not at some small threshold.
TEST(GainTaper, AutomationValueToDecibels) {
    expect_table(automation_value_to_gain_db, {
                                                  {0.0, -kInf},
                                                  {-0.1, -kInf},
                                                  {kNaN, -kInf},
                                                  {kInf, -kInf},
                                                  {-kInf, -kInf},
                                                  {1.0, 6.0},
                                                  {0.5, -27.0},
                                                  {2.0, 6.0},
                                                  {1e-12, -60.0 + 66e-12},
                                              });
}

// The inverse is (dB + 60) / 66, held to 0..1: 0 dB gives 60/66 and 12 dB gives 1. Positive
// infinity gives 0, not 1, like the other non-finite inputs.
TEST(GainTaper, DecibelsToAutomationValue) {
    expect_table(gain_db_to_automation_value, {
                                                  {-60.0, 0.0},
                                                  {-61.0, 0.0},
                                                  {6.0, 1.0},
                                                  {12.0, 1.0},
                                                  {0.0, 60.0 / 66.0},
                                                  {-kInf, 0.0},
                                                  {kInf, 0.0},
                                                  {kNaN, 0.0},
                                              });
}

// Amplitude goes through decibels first: 1.0 is 0 dB and so 60/66, 2.0 is about 6.02 dB and is
// held at 1, 0.001 is -60 dB and so 0.
TEST(GainTaper, LegacyLinearAmplitude) {
    expect_table(legacy_linear_amplitude_to_automation_value, {
                                                                  {0.0, 0.0},
                                                                  {-1.0, 0.0},
                                                                  {kNaN, 0.0},
                                                                  {kInf, 0.0},
                                                                  {1.0, 60.0 / 66.0},
                                                                  {2.0, 1.0},
                                                                  {0.001, 0.0},
                                                              });
}

TEST(GainTaper, ConversionsInvertEachOtherOnTheOpenRange) {
    for (double v = 0.001; v <= 1.0; v += 0.0371) {
        EXPECT_NEAR(gain_db_to_automation_value(automation_value_to_gain_db(v)), v, 1e-12) << v;
    }
    // Zero is checked apart from the loop because its path runs through minus infinity.
    EXPECT_EQ(gain_db_to_automation_value(automation_value_to_gain_db(0.0)), 0.0);
}

} // namespace
