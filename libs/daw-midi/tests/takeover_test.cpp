/*
 * Checks how a hardware controller's position becomes a parameter value without unwanted jumps.
 * Range mapping scales a 7-bit value into normalized bounds. A TakeoverSlot then receives the
 * mode, the parameter's current value if known, and the controller position, and returns the value
 * to set or nullopt to leave the parameter alone. It remembers the previous position and its own
 * last output between steps, so the order of calls within a test matters.
 */
#include "daw/midi/takeover.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace {

using daw::midi::apply_mapping_range;
using daw::midi::MappingRange;
using daw::midi::normalize_range;
using daw::midi::TakeoverMode;
using daw::midi::TakeoverSlot;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MappingRange, NormalizeClampsAndSwaps) {
    struct Case {
        double low, high;
        MappingRange expected;
    };
    // NaN becomes the default for its own end, 0 for low and 1 for high, while infinities clamp to
    // the nearer bound. This has to happen apart from ordering the ends, because comparisons with
    // NaN are false and would let it through.
    const std::vector<Case> cases = {
        {0.8, 0.2, {0.2, 0.8}}, {kNan, kInf, {0.0, 1.0}}, {-0.5, 1.5, {0.0, 1.0}},
        {0.3, 0.3, {0.3, 0.3}}, {kNan, 0.0, {0.0, 0.0}},  {-kInf, kNan, {0.0, 1.0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_range(c.low, c.high), c.expected) << c.low << " " << c.high;
    }
}

TEST(MappingRange, ApplyPlacesTheControllerInsideTheRange) {
    struct Case {
        std::uint8_t value;
        bool invert;
        double low, high;
        double expected;
    };
    // The value is a fraction of 127 laid over the range: 64 gives 64/127 in 0 to 1. Inverting
    // flips the fraction first, so 127 lands on the low end, 0.2. A value of 255 is capped, not
    // extrapolated past the high end.
    const std::vector<Case> cases = {
        {127, false, 0.2, 0.8, 0.8}, {127, true, 0.2, 0.8, 0.2}, {64, false, 0.0, 1.0, 64.0 / 127.0},
        {0, false, 0.2, 0.8, 0.2},   {0, true, 0.0, 1.0, 1.0},   {255, false, 0.0, 1.0, 1.0},
        {127, false, 0.8, 0.2, 0.8}, // reversed ends are swapped, not inverted
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(apply_mapping_range(c.value, c.invert, c.low, c.high), c.expected)
            << int(c.value) << (c.invert ? " inverted" : "");
    }
}

TEST(TakeoverJump, FollowsTheControllerAtOnce) {
    TakeoverSlot slot;
    EXPECT_EQ(slot.step(TakeoverMode::jump, 0.9, 0.1), 0.1);
    EXPECT_EQ(slot.step(TakeoverMode::jump, 0.1, 0.7), 0.7);
}

TEST(TakeoverPickup, WaitsUntilTheControllerReachesOrCrossesTheParameter) {
    TakeoverSlot slot;
    // The parameter stays at 0.8 while nothing is output.
    const std::vector<double> sweep = {0.1, 0.3, 0.5, 0.7};
    for (double c : sweep) {
        EXPECT_EQ(slot.step(TakeoverMode::pickup, 0.8, c), std::nullopt) << c;
    }
    EXPECT_EQ(slot.step(TakeoverMode::pickup, 0.8, 0.79), 0.79) << "within 2/127";
    EXPECT_TRUE(slot.engaged());
    // The parameter passed in equals the last output, so the slot stays engaged and the large move
    // from 0.79 to 0.2 goes through.
    EXPECT_EQ(slot.step(TakeoverMode::pickup, 0.79, 0.2), 0.2) << "caught: follows from there";
}

TEST(TakeoverPickup, CrossingTheParameterInOneMoveEngages) {
    TakeoverSlot slot;
    EXPECT_EQ(slot.step(TakeoverMode::pickup, 0.5, 0.1), std::nullopt);
    // 0.9 is far from 0.5, so it is the crossing from 0.1 that engages. This needs the earlier
    // position to be remembered even though that step returned nullopt.
    EXPECT_EQ(slot.step(TakeoverMode::pickup, 0.5, 0.9), 0.9);
    TakeoverSlot down;
    EXPECT_EQ(down.step(TakeoverMode::pickup, 0.5, 0.9), std::nullopt);
    EXPECT_EQ(down.step(TakeoverMode::pickup, 0.5, 0.1), 0.1);
}

TEST(TakeoverPickup, AnUnknownParameterIsFollowedAtOnce) {
    TakeoverSlot slot;
    EXPECT_EQ(slot.step(TakeoverMode::pickup, std::nullopt, 0.3), 0.3);
    // A macro's reference is then the slot's own last output.
    EXPECT_EQ(slot.step(TakeoverMode::pickup, std::nullopt, 0.9), 0.9);
}

TEST(TakeoverPickup, AParameterChangedElsewhereDisengages) {
    TakeoverSlot slot;
    ASSERT_EQ(slot.step(TakeoverMode::pickup, 0.5, 0.5), 0.5);
    ASSERT_TRUE(slot.engaged());
    EXPECT_EQ(slot.step(TakeoverMode::pickup, 0.50005, 0.55), 0.55) << "a change within 1e-4 keeps it engaged";
    // The parameter is compared with the slot's last output, 0.55. Having lost its hold, the slot
    // needs a new catch: 0.55 to 0.56 neither crosses 0.9 nor comes near it, while 0.895 below is
    // within reach.
    EXPECT_EQ(slot.step(TakeoverMode::pickup, 0.9, 0.56), std::nullopt) << "moved elsewhere by 0.35";
    EXPECT_FALSE(slot.engaged());
    EXPECT_EQ(slot.step(TakeoverMode::pickup, 0.9, 0.895), 0.895);
}

TEST(TakeoverScaled, MovesByTheRoomLeftTowardsTheEnd) {
    TakeoverSlot slot;
    EXPECT_EQ(slot.step(TakeoverMode::scaled, 0.5, 0.25), std::nullopt) << "no previous controller value";
    const auto up = slot.step(TakeoverMode::scaled, 0.5, 0.5);
    ASSERT_TRUE(up);
    // The controller used 0.25 of the 0.75 left above it, so the parameter uses the same third of
    // its own 0.5 and lands near 0.667.
    EXPECT_NEAR(*up, 0.5 + 0.5 * 0.25 / 0.75, 1e-12);
    // The parameter now follows the slot's output; both reach 1 together.
    EXPECT_DOUBLE_EQ(*slot.step(TakeoverMode::scaled, *up, 1.0), 1.0);
    // And 0 together.
    EXPECT_DOUBLE_EQ(*slot.step(TakeoverMode::scaled, 1.0, 0.0), 0.0);
}

TEST(TakeoverScaled, DownwardsScalesByTheReference) {
    TakeoverSlot slot;
    ASSERT_EQ(slot.step(TakeoverMode::scaled, 0.2, 0.8), std::nullopt);
    // Moving down uses the room below instead: the controller halves from 0.8 to 0.4, so the
    // parameter halves from 0.2 to 0.1.
    EXPECT_NEAR(*slot.step(TakeoverMode::scaled, 0.2, 0.4), 0.2 - 0.4 * 0.2 / 0.8, 1e-12);
}

TEST(TakeoverScaled, AtTheEndsAndStandingStill) {
    TakeoverSlot top;
    ASSERT_EQ(top.step(TakeoverMode::scaled, 0.3, 1.0), std::nullopt);
    // At 1.0 there is no room above, so scaling a zero move upwards would divide 0 by 0. The
    // reference must come back unchanged instead of NaN.
    EXPECT_EQ(top.step(TakeoverMode::scaled, 0.3, 1.0), 0.3) << "no movement keeps the reference";
    EXPECT_NEAR(*top.step(TakeoverMode::scaled, 0.3, 0.9), 0.3 - 0.1 * 0.3, 1e-12);
    TakeoverSlot bottom;
    ASSERT_EQ(bottom.step(TakeoverMode::scaled, 0.3, 0.0), std::nullopt);
    EXPECT_NEAR(*bottom.step(TakeoverMode::scaled, 0.3, 0.1), 0.3 + 0.7 * 0.1, 1e-12);
}

TEST(TakeoverScaled, AnOutsideChangeContinuesFromTheNewParameterValue) {
    TakeoverSlot slot;
    ASSERT_EQ(slot.step(TakeoverMode::scaled, 0.5, 0.25), std::nullopt);
    ASSERT_TRUE(slot.step(TakeoverMode::scaled, 0.5, 0.5));
    // Set to 0.2 elsewhere: the next move scales from 0.2, not from the last output.
    EXPECT_NEAR(*slot.step(TakeoverMode::scaled, 0.2, 0.75), 0.2 + 0.8 * 0.25 / 0.5, 1e-12);
}

TEST(TakeoverScaled, WithoutAReferenceFollowsTheController) {
    TakeoverSlot slot;
    // With a known parameter the first scaled step returns nullopt; with none there is nothing to
    // protect from a jump, so it outputs at once.
    EXPECT_EQ(slot.step(TakeoverMode::scaled, std::nullopt, 0.4), 0.4);
}

TEST(Takeover, AModeBeyondTheKnownOnesIsScaled) {
    // Two slots, because each step changes the slot's memory; sharing one would feed the second
    // call the first call's history.
    TakeoverSlot unknown, scaled;
    const auto mode = static_cast<TakeoverMode>(7);
    for (double c : {0.25, 0.5, 0.1}) {
        EXPECT_EQ(unknown.step(mode, 0.5, c), scaled.step(TakeoverMode::scaled, 0.5, c)) << c;
    }
}

TEST(Takeover, AParameterThatIsNotANumberCountsAsUnknown) {
    for (TakeoverMode mode : {TakeoverMode::pickup, TakeoverMode::scaled}) {
        TakeoverSlot slot;
        // Treated as a number, NaN would never satisfy a distance or crossing check in pickup and
        // would spread into the result in scaled.
        const auto out = slot.step(mode, kNan, 0.4);
        ASSERT_TRUE(out) << static_cast<int>(mode);
        EXPECT_EQ(*out, 0.4);
    }
}

} // namespace
