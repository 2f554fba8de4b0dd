/*
 * Checks the time signature map, which stores signature changes by bar and converts between bars
 * and beats, where a beat is a quarter note. Raw points are normalized much as tempo points are,
 * and the start beat of each point is worked out from the bars before it. Lookups then go from a
 * bar to its start or signature, or from a beat to a bar and a position inside it. Extreme beats,
 * allocation and a moved-from map are tested at the end.
 */
#include "daw/transport/time_signature_map.hpp"

#include "daw/testing/non_finite.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace daw::transport {
namespace {

using daw::testing::kNaN;

TEST(TimeSignatureMapTest, BeatsPerBarCountsQuarterNotes) {
    struct Case {
        std::uint32_t numerator, denominator;
        double beats;
    };
    // The length is numerator * 4 / denominator, so 7/8 gives 3.5, and 5/3 shows that the
    // denominator need not be a power of two. A zero in either part gives 4, the length of a 4/4
    // bar.
    const Case cases[] = {{4, 4, 4}, {6, 8, 3}, {7, 8, 3.5}, {3, 2, 6}, {5, 3, 20.0 / 3}, {0, 4, 4}, {4, 0, 4}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(beats_per_bar(c.numerator, c.denominator), c.beats) << c.numerator << "/" << c.denominator;
    }
}

TEST(TimeSignatureMapTest, NormalizationKeepsUsablePointsInBarOrder) {
    struct Case {
        const char* name;
        std::vector<TimeSignaturePoint> input;
        std::uint32_t fallback_numerator, fallback_denominator;
        std::vector<TimeSignaturePoint> expected;
    };
    // When two points share a bar the later one in the input wins, so the sort must be stable; in
    // the last row 6/8 replaces 7/8 at bar 8. The winner is also the one copied to bar 0, as 5/8
    // shows.
    const std::vector<Case> cases = {
        {"empty gives the fallback", {}, 3, 4, {{0, 3, 4}}},
        {"a late first point is copied to bar 0", {{2, 3, 4}}, 4, 4, {{0, 3, 4}, {2, 3, 4}}},
        {"a zero part drops the point; a zero fallback part reads as 1", {{0, 0, 4}}, 0, 0, {{0, 1, 1}}},
        {"the last point on one bar wins", {{1, 3, 4}, {1, 5, 8}}, 4, 4, {{0, 5, 8}, {1, 5, 8}}},
        {"stable sort by bar", {{8, 7, 8}, {0, 4, 4}, {3, 0, 8}, {2, 13, 16}, {8, 6, 8}}, 4, 4,
         {{0, 4, 4}, {2, 13, 16}, {8, 6, 8}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_time_signature_points(c.input, c.fallback_numerator, c.fallback_denominator), c.expected)
            << c.name;
        const TimeSignatureMap map = TimeSignatureMap::from_points(c.input, c.fallback_numerator, c.fallback_denominator);
        EXPECT_EQ(std::vector<TimeSignaturePoint>(map.points().begin(), map.points().end()), c.expected) << c.name;
    }
    EXPECT_EQ(TimeSignatureMap(), TimeSignatureMap::constant(4, 4));
}

TEST(TimeSignatureMapTest, BarsOfAMixedMap) {
    // 4/4 from bar 0, 6/8 from bar 2, 3/2 from bar 5.
    const TimeSignatureMap map =
        TimeSignatureMap::from_points(std::vector<TimeSignaturePoint>{{0, 4, 4}, {2, 6, 8}, {5, 3, 2}}, 4, 4);
    // Two bars of 4 quarters put bar 2 at beat 8, and three bars of 3 quarters then put bar 5 at
    // 17.
    EXPECT_EQ(std::vector<double>(map.bar_start_beats().begin(), map.bar_start_beats().end()),
              (std::vector<double>{0, 8, 17}));

    struct BarCase {
        std::uint32_t bar;
        double start;
        TimeSignature signature;
    };
    // From bar 5 on, a 3/2 bar lasts 6 quarters, so bar 6 starts at 23.
    const BarCase bars[] = {{0, 0, {4, 4}}, {1, 4, {4, 4}}, {2, 8, {6, 8}}, {3, 11, {6, 8}},
                            {4, 14, {6, 8}}, {5, 17, {3, 2}}, {6, 23, {3, 2}}};
    for (const BarCase& c : bars) {
        EXPECT_DOUBLE_EQ(map.bar_start_beat(c.bar), c.start) << "bar " << c.bar;
        EXPECT_EQ(map.signature_at_bar(c.bar), c.signature) << "bar " << c.bar;
    }

    struct BeatCase {
        double beat;
        BarPosition expected;
    };
    // The position counts in units of the denominator, not in quarters. Beat 16.5 is 2.5 quarters
    // into bar 4, which is 5 eighths, and beat 20 is 3 quarters into bar 5, which is 1.5 half
    // notes. Negative and NaN beats give the very start.
    const BeatCase beats[] = {
        {0, {0, 0}},   {-3, {0, 0}},  {kNaN, {0, 0}}, {4, {1, 0}},    {3.5, {0, 3.5}},
        {9.5, {2, 3}}, // the fourth eighth note of the first 6/8 bar
        {11, {3, 0}},  {16.5, {4, 5}}, {17, {5, 0}}, {20, {5, 1.5}},  {29, {7, 0}},
    };
    for (const BeatCase& c : beats) {
        const BarPosition got = map.beat_to_bar_beat(c.beat);
        EXPECT_EQ(got.bar, c.expected.bar) << "beat " << c.beat;
        EXPECT_DOUBLE_EQ(got.position, c.expected.position) << "beat " << c.beat;
    }
}

TEST(TimeSignatureMapTest, FarBeatsSaturateTheBar) {
    const TimeSignatureMap map = TimeSignatureMap::constant(4, 4);
    // A finite beat too far out stops at the largest 32-bit bar, while infinity counts as unusable
    // and gives bar 0.
    EXPECT_EQ(map.beat_to_bar_beat(1e300).bar, 4294967295u);
    EXPECT_EQ(map.beat_to_bar_beat(std::numeric_limits<double>::infinity()).bar, 0u);
    // The result is above what 32 bits hold, so the product must not be formed in the bar's own
    // integer type.
    EXPECT_DOUBLE_EQ(map.bar_start_beat(4294967295u), 4294967295.0 * 4);
}

TEST(TimeSignatureMapTest, LookupsDoNotAllocate) {
    const TimeSignatureMap map =
        TimeSignatureMap::from_points(std::vector<TimeSignaturePoint>{{0, 4, 4}, {2, 6, 8}}, 4, 4);
    double sink = 0;
    // Bar 3, beat 9.5 and bar 7 all lie after the change at bar 2, so the lookups have to go past
    // the first point.
    DAW_EXPECT_NO_ALLOCATION({
        sink += map.bar_start_beat(3);
        sink += map.beat_to_bar_beat(9.5).position;
        sink += map.signature_at_bar(7).denominator;
    });
    EXPECT_GT(sink, 0);
}

TEST(TimeSignatureMapDeathTest, EmptyMapStops) {
    TimeSignatureMap map = TimeSignatureMap::constant(3, 4);
    // The points go to the new map, and either kind of lookup on the emptied source must stop with
    // the message instead of reading a point that is not there.
    TimeSignatureMap taken = std::move(map);
    EXPECT_EQ(taken.points().size(), 1u);
    EXPECT_DEATH((void)map.bar_start_beat(1), "time signature map must hold at least one point");
    EXPECT_DEATH((void)map.beat_to_bar_beat(1), "time signature map must hold at least one point");
}

} // namespace
} // namespace daw::transport
