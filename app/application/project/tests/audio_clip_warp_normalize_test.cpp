/*
 * Checks that AudioClipWarp::normalize() cleans warp data in place and then falls back to a mode
 * which the remaining data can support. Markers mode needs two markers left after cleaning;
 * failing that, a valid tempo gives Follow, and without one the mode becomes Off. One
 * parameterized suite covers mode and tempo and another the marker list, while the plain tests
 * cover the other fields and markers in Off mode. Each test builds its own value, so they share no
 * changing state.
 */
#include "korvanel/project/audio_clip_warp.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::project {
namespace {

// JSON numbers cannot express infinity or NaN, so these cases build the structs directly instead
// of reading them from text.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

AudioWarpMarker marker(std::string id, std::uint64_t frame, double beat) {
    return {std::move(id), frame, beat};
}

struct ModeCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its table.
    const char* name;
    AudioClipWarp input;
    WarpMode mode;
    // Tempo expected after cleaning; nullopt means that an invalid one must be removed, not merely
    // ignored.
    std::optional<double> bpm;
};

class WarpModeNormalize : public ::testing::TestWithParam<ModeCase> {};

TEST_P(WarpModeNormalize, KeepsOnlyTheModeItsDataSupports) {
    // Works on a copy, since the parameter is const and normalize() changes the object it is
    // called on.
    AudioClipWarp warp = GetParam().input;
    warp.normalize();
    EXPECT_EQ(warp.mode, GetParam().mode);
    EXPECT_EQ(warp.source_bpm, GetParam().bpm);
}

// Frame and beat both rise and the ids differ, so both markers survive cleaning.
const std::vector<AudioWarpMarker> two_markers{marker("a", 0, 0.0), marker("b", 100, 1.0)};

// A tempo of 999.0 is kept and 999.5 is cleared, so the upper limit lies between them. In the
// collapsing case both markers sit at frame 100, the second is dropped, and the one left is too
// few, so the tempo of 90 gives Follow. Off is not promoted, even with a valid tempo and two
// markers.
INSTANTIATE_TEST_SUITE_P(
    Cases, WarpModeNormalize,
    ::testing::Values(
        ModeCase{"follow_120", {.mode = WarpMode::Follow, .source_bpm = 120.0}, WarpMode::Follow, 120.0},
        ModeCase{"follow_999_kept", {.mode = WarpMode::Follow, .source_bpm = 999.0}, WarpMode::Follow, 999.0},
        ModeCase{"follow_999_5", {.mode = WarpMode::Follow, .source_bpm = 999.5}, WarpMode::Off, std::nullopt},
        ModeCase{"follow_zero", {.mode = WarpMode::Follow, .source_bpm = 0.0}, WarpMode::Off, std::nullopt},
        ModeCase{"follow_negative", {.mode = WarpMode::Follow, .source_bpm = -120.0}, WarpMode::Off, std::nullopt},
        ModeCase{"follow_inf", {.mode = WarpMode::Follow, .source_bpm = inf}, WarpMode::Off, std::nullopt},
        ModeCase{"follow_nan", {.mode = WarpMode::Follow, .source_bpm = nan}, WarpMode::Off, std::nullopt},
        ModeCase{"follow_without_bpm", {.mode = WarpMode::Follow}, WarpMode::Off, std::nullopt},
        ModeCase{"markers_two_valid", {.mode = WarpMode::Markers, .markers = two_markers}, WarpMode::Markers,
                 std::nullopt},
        ModeCase{"markers_one_with_bpm",
                 {.mode = WarpMode::Markers, .source_bpm = 90.0, .markers = std::vector{marker("a", 0, 0.0)}},
                 WarpMode::Follow, 90.0},
        ModeCase{"markers_one_without_bpm", {.mode = WarpMode::Markers, .markers = std::vector{marker("a", 0, 0.0)}},
                 WarpMode::Off, std::nullopt},
        ModeCase{"markers_empty_list_with_bpm",
                 {.mode = WarpMode::Markers, .source_bpm = 90.0, .markers = std::vector<AudioWarpMarker>{}},
                 WarpMode::Follow, 90.0},
        ModeCase{"markers_absent_with_bpm", {.mode = WarpMode::Markers, .source_bpm = 90.0}, WarpMode::Follow, 90.0},
        ModeCase{"markers_that_collapse_to_one",
                 {.mode = WarpMode::Markers, .source_bpm = 90.0,
                  .markers = std::vector{marker("a", 100, 1.0), marker("b", 100, 2.0)}},
                 WarpMode::Follow, 90.0},
        ModeCase{"off_stays_off_with_data", {.mode = WarpMode::Off, .source_bpm = 120.0, .markers = two_markers},
                 WarpMode::Off, 120.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct MarkerCase {
    const char* name;
    std::vector<AudioWarpMarker> input;
    std::vector<AudioWarpMarker> expected;
};

class WarpMarkerNormalize : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(WarpMarkerNormalize, SortsByFrameAndDropsWhatDoesNotIncrease) {
    AudioClipWarp warp{.mode = WarpMode::Markers, .markers = GetParam().input};
    warp.normalize();
    // A list that loses all its markers must remain present and empty; it does not become absent.
    ASSERT_TRUE(warp.markers.has_value());
    EXPECT_EQ(*warp.markers, GetParam().expected);
}

// Sorting comes before dropping: b at frame 100 moves ahead of a at 200, whose beat 1.0 is then
// not above 2.0. A dropped marker still uses up its id: b at 200 falls for its beat 0.5, so b at
// 300 falls as a repeat although its position would fit. Equal frames keep their input order, so x
// stays and y goes; swapped, y would have displaced x.
INSTANTIATE_TEST_SUITE_P(
    Cases, WarpMarkerNormalize,
    ::testing::Values(
        MarkerCase{"sorted_then_beat_not_greater",
                   {marker("a", 200, 1.0), marker("b", 100, 2.0)},
                   {marker("b", 100, 2.0)}},
        MarkerCase{"equal_frame_dropped", {marker("a", 100, 1.0), marker("b", 100, 2.0)}, {marker("a", 100, 1.0)}},
        MarkerCase{"repeated_id_after_sort",
                   {marker("a", 100, 1.0), marker("a", 50, 0.5)},
                   {marker("a", 50, 0.5)}},
        MarkerCase{"id_seen_when_dropped_for_position",
                   {marker("a", 100, 1.0), marker("b", 200, 0.5), marker("b", 300, 2.0)},
                   {marker("a", 100, 1.0)}},
        MarkerCase{"empty_id_and_bad_beats_removed_first",
                   {marker("", 10, 0.5), marker("n", 20, -0.5), marker("i", 30, inf), marker("q", 35, nan),
                    marker("z", 40, 0.0), marker("m", 50, -0.0)},
                   {marker("z", 40, 0.0)}},
        MarkerCase{"stable_for_equal_frames",
                   {marker("c", 300, 3.0), marker("x", 100, 1.0), marker("y", 100, 0.5), marker("d", 400, 4.0)},
                   {marker("x", 100, 1.0), marker("c", 300, 3.0), marker("d", 400, 4.0)}},
        MarkerCase{"everything_removed_leaves_empty_list", {marker("", 0, 0.0)}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WarpNormalize, ConfidenceOffsetAndDownbeat) {
    struct Case {
        std::optional<double> confidence;
        std::optional<double> offset;
        bool confidence_kept;
        bool offset_kept;
    };
    // Confidence is kept from 0 to 1 inclusive, with -0.0 counting as 0, while the offset only has
    // to be finite, so 1e300 stays.
    const Case cases[] = {
        {1.0, -4.0, true, true},   {0.0, 0.0, true, true},  {-0.0, 1e300, true, true},
        {1.5, inf, false, false}, {-0.1, nan, false, false}, {nan, -inf, false, false},
    };
    for (const Case& c : cases) {
        AudioClipWarp warp{.mode = WarpMode::Follow, .source_bpm = 120.0, .source_bpm_confidence = c.confidence,
                           .source_downbeat_frame = 12345, .marker_beat_offset = c.offset};
        warp.normalize();
        EXPECT_EQ(warp.source_bpm_confidence.has_value(), c.confidence_kept);
        EXPECT_EQ(warp.marker_beat_offset.has_value(), c.offset_kept);
        // The downbeat frame passes through untouched.
        EXPECT_EQ(warp.source_downbeat_frame, 12345u);
        // The mode never depends on the confidence.
        EXPECT_EQ(warp.mode, WarpMode::Follow);
    }
}

// Cleaning does not depend on the mode: even when Off, the list is sorted and marker a is dropped
// because its beat 1.0 is below 2.0.
TEST(WarpNormalize, MarkersAreCleanedInEveryMode) {
    AudioClipWarp warp{.mode = WarpMode::Off, .markers = std::vector{marker("a", 200, 1.0), marker("b", 100, 2.0)}};
    warp.normalize();
    EXPECT_EQ(warp.mode, WarpMode::Off);
    EXPECT_EQ(*warp.markers, std::vector{marker("b", 100, 2.0)});
}

// Absent and empty are different states, so cleaning must not create a list where there was none.
TEST(WarpNormalize, AbsentMarkersStayAbsent) {
    AudioClipWarp warp{.mode = WarpMode::Off};
    warp.normalize();
    EXPECT_FALSE(warp.markers.has_value());
}

} // namespace
} // namespace korvanel::project
