// The musical context an ARA plug-in reads: sync points that lie on the
// tempo curve, ramps cut until every constant-tempo piece stays within 0.5 ms
// of it, the sync point limit, and bar signatures that must fit 32 bits.

#include "daw/plugin_vst3/ara/musical_context.hpp"

#include "daw/transport/process_timeline.hpp"

#include "expect_error_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

using daw::plugin_vst3::AraBarSignature;
using daw::plugin_vst3::AraTempoEntry;
using daw::plugin_vst3::CompiledMusicalContext;
using daw::plugin_vst3::kAraMaxSyncPoints;
using daw::plugin_vst3::kAraMaxTempoApproximationErrorSeconds;
using daw::plugin_vst3::push_sync_beat;
using daw::transport::ProcessTimeline;
using daw::transport::TempoCurve;
using daw::transport::TempoMap;
using daw::transport::TempoPoint;
using daw::transport::TimeSignatureMap;
using daw::transport::TimeSignaturePoint;

// With no signatures given the context reads as 4/4 from the start. The 120.0 and the 4, 4 are the
// fallback values handed to the maps beside the points.
ProcessTimeline context_timeline(std::vector<TempoPoint> tempo, std::vector<TimeSignaturePoint> signatures = {},
                                 std::uint64_t revision = 0) {
    auto timeline = ProcessTimeline::new_with_revision(revision, TempoMap::from_points(tempo, 120.0),
                                                       TimeSignatureMap::from_points(signatures, 4, 4), std::nullopt);
    EXPECT_TRUE(timeline.has_value());
    return *timeline;
}

// Even points get the low tempo and odd ones the high, all marked Linear, so each neighbouring
// pair forms a ramp that goes up and down in turn. The last point has no successor to ramp
// towards.
std::vector<TempoPoint> alternating_ramps(int points, double low_bpm, double high_bpm, double beats_apart) {
    std::vector<TempoPoint> tempo;
    for (int i = 0; i < points; ++i) tempo.push_back({i * beats_apart, i % 2 ? high_bpm : low_bpm, TempoCurve::Linear});
    return tempo;
}

TEST(AraSyncBeats, AcceptOnlyFiniteNonNegativeRisingPositionsUpToTheLimit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The value -1e-300 is in the list because the check has no tolerance: the smallest step below
    // zero is refused just as -1 is. NaN needs a test of its own kind, since it compares false
    // with everything.
    for (const double bad : {nan, inf, -inf, -1.0, -1e-300}) {
        std::vector<double> beats{0.0};
        EXPECT_EQ(push_sync_beat(beats, bad).error(),
                  "ARA tempo sync point quarter position must be finite and non-negative")
            << bad;
        // A refused position must leave the list as it was, here with its single 0.0.
        EXPECT_EQ(beats.size(), 1u);
    }

    std::vector<double> beats;
    // A plain comparison with zero lets minus zero through, as -0.0 < 0.0 is false.
    ASSERT_TRUE(push_sync_beat(beats, -0.0).has_value()) << "minus zero counts as zero";
    ASSERT_TRUE(push_sync_beat(beats, 2.0).has_value());
    ASSERT_TRUE(push_sync_beat(beats, 2.0).has_value()) << "a repeated position is accepted";
    EXPECT_EQ(beats.size(), 2u) << "and adds nothing";
    EXPECT_EQ(push_sync_beat(beats, 1.5).error(), "ARA tempo sync points must be strictly increasing");

    beats.clear();
    // Positions 0 to 4095 fill the list to exactly 4096 entries, so the next new position is the
    // first one over.
    for (std::size_t i = 0; i < kAraMaxSyncPoints; ++i) ASSERT_TRUE(push_sync_beat(beats, double(i)).has_value());
    EXPECT_EQ(push_sync_beat(beats, 1e9).error(), "ARA tempo map exceeds 4096 sync points");
    // The repeat has to be recognised before the limit is checked. With the two checks swapped, a
    // full list would refuse a position that adds nothing to it.
    EXPECT_TRUE(push_sync_beat(beats, double(kAraMaxSyncPoints - 1)).has_value()) << "the last one again still fits";
}

// One tempo point gives an entry at beat 0 and a closing one a beat later. At 120 bpm a beat takes
// 60 / 120 = 0.5 seconds, hence {0.5, 1.0}.
TEST(CompiledMusicalContext, AConstantTempoGivesTwoEntriesAndTheSignature) {
    const auto compiled = CompiledMusicalContext::compile(context_timeline({{0.0, 120.0}}, {}, 42));
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    EXPECT_EQ(compiled->tempo_entries, (std::vector<AraTempoEntry>{{0.0, 0.0}, {0.5, 1.0}}));
    EXPECT_EQ(compiled->bar_signatures, (std::vector<AraBarSignature>{{4, 4, 0.0}}));
    EXPECT_EQ(compiled->revision, 42u);
}

TEST(CompiledMusicalContext, StepsAndEqualTempiAddOneSyncPointEachAndSignaturesStartAtTheirBars) {
    // The piece from beat 4 to 8 is marked Linear but has 60 bpm at both ends, so it is already
    // straight and is not cut. Signatures are given by bar and come out in quarters: two bars of
    // 4/4 put bar 2 at 8.0, and one bar of 3/4 puts bar 3 at 8.0 + 3.0 = 11.0.
    const auto compiled = CompiledMusicalContext::compile(context_timeline(
        {{0.0, 120.0, TempoCurve::Step}, {4.0, 60.0, TempoCurve::Linear}, {8.0, 60.0, TempoCurve::Linear}},
        {{0, 4, 4}, {2, 3, 4}, {3, 6, 8}}));
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    // 4 beats at 120, 4 at 60, then one more beat at 60 for the final point.
    EXPECT_EQ(compiled->tempo_entries, (std::vector<AraTempoEntry>{{0.0, 0.0}, {2.0, 4.0}, {6.0, 8.0}, {7.0, 9.0}}));
    EXPECT_EQ(compiled->bar_signatures, (std::vector<AraBarSignature>{{4, 4, 0.0}, {3, 4, 8.0}, {6, 8, 11.0}}));
}

struct RampCase {
    const char* what;
    std::vector<TempoPoint> tempo;
};

// The cases cover a rising and a falling ramp, a mix of steps, ramps and a held tempo, and a long
// list where the cuts of 199 ramps must share the limit of 4096 sync points.
TEST(CompiledMusicalContext, RampsAreCutUntilEveryPieceStaysWithinHalfAMillisecondOfTheCurve) {
    const RampCase cases[] = {
        {"60 to 240 bpm over 64 beats", {{0.0, 60.0, TempoCurve::Linear}, {64.0, 240.0}}},
        {"240 to 60 bpm over 64 beats", {{0.0, 240.0, TempoCurve::Linear}, {64.0, 60.0}}},
        {"a ramp after a step, then a held tempo",
         {{0.0, 90.0}, {2.0, 90.0, TempoCurve::Linear}, {10.0, 30.0, TempoCurve::Linear}, {12.0, 30.0}}},
        {"200 points of alternating ramps", alternating_ramps(200, 100.0, 140.0, 4.0)},
    };
    for (const RampCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessTimeline timeline = context_timeline(c.tempo);
        const TempoMap& map = timeline.tempo_map();
        const auto compiled = CompiledMusicalContext::compile(timeline);
        ASSERT_TRUE(compiled.has_value()) << compiled.error();
        const auto& entries = compiled->tempo_entries;
        // A ramp between two points needs its two ends and the closing entry at the least.
        ASSERT_GE(entries.size(), 3u);
        ASSERT_LE(entries.size(), kAraMaxSyncPoints);
        EXPECT_EQ(entries.front(), (AraTempoEntry{0.0, 0.0}));
        // The closing entry lies exactly one beat after the last tempo point, for instance at 65.0
        // when the ramp ends at beat 64. It tells the plug-in the tempo that holds from there on.
        EXPECT_EQ(entries.back().quarter_position, map.points().back().beat + 1.0);
        for (const TempoPoint& point : map.points()) {
            // The comparison is exact on purpose: tempo points have to be carried over unchanged,
            // not reached by adding up cut lengths, which could miss them by a rounding error.
            const bool listed = std::any_of(entries.begin(), entries.end(),
                                            [&](const AraTempoEntry& e) { return e.quarter_position == point.beat; });
            EXPECT_TRUE(listed) << "every tempo point is a sync point: beat " << point.beat;
        }

        double worst = 0.0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // On the curve itself, not approximated.
            EXPECT_EQ(entries[i].time_position, map.beats_to_seconds(entries[i].quarter_position));
            // The first entry has no piece before it; its time is checked, and then the loop moves
            // on.
            if (i == 0) continue;
            const AraTempoEntry& a = entries[i - 1];
            const AraTempoEntry& b = entries[i];
            // Strictly rising positions also keep the division by the piece's length below from
            // dividing by zero, which is why this one is an ASSERT.
            ASSERT_LT(a.quarter_position, b.quarter_position) << "at entry " << i;
            // Between the points the plug-in assumes a constant tempo; compare it
            // with the curve across the piece, its midpoint included.
            for (int step = 1; step < 16; ++step) {
                // Steps 1 to 15 give the inner sixteenths, with step 8 as the midpoint. The ends
                // are left out because both entries lie on the curve, so the error there is zero.
                const double beat = a.quarter_position + (b.quarter_position - a.quarter_position) * step / 16.0;
                const double assumed = a.time_position + (b.time_position - a.time_position) *
                                                             (beat - a.quarter_position) /
                                                             (b.quarter_position - a.quarter_position);
                worst = std::max(worst, std::abs(map.beats_to_seconds(beat) - assumed));
            }
        }
        // The extra 1e-12 seconds absorbs the rounding of this test's own interpolation; it does
        // not loosen the limit in any way that matters beside 0.0005.
        EXPECT_LE(worst, kAraMaxTempoApproximationErrorSeconds + 1e-12);
    }
}

TEST(CompiledMusicalContext, TimelinesItCannotExpressGiveTheirTextAndNoContext) {
    // A ramp that would need more than 4096 points, then the limit met by plain steps.
    const auto steep = CompiledMusicalContext::compile(
        context_timeline({{0.0, 1.0, TempoCurve::Linear}, {100'000.0, 1000.0}}));
    ASSERT_FALSE(steep.has_value());
    // The text carries the error that remained when the points ran out. The test pins its form,
    // six decimals and an s, but not the amount, which depends on how the ramp is cut.
    EXPECT_TRUE(std::regex_match(
        steep.error(), std::regex("ARA linear tempo approximation exceeds 4096 sync points at [0-9]+\\.[0-9]{6}s error")))
        << steep.error();

    std::vector<TempoPoint> steps;
    // The points lie at beats 0 to 4094 and the closing entry at 4095, which makes 4096. Being
    // steps, they need no cuts, so the count is exact.
    for (int i = 0; i < 4095; ++i) steps.push_back({double(i), i % 2 ? 100.0 : 120.0});
    EXPECT_TRUE(CompiledMusicalContext::compile(context_timeline(steps)).has_value())
        << "4095 points and the final one make exactly 4096";
    // One more point makes 4096 points, and the closing entry would be number 4097. This text is
    // the general one, not that of the ramp approximation.
    steps.push_back({4095.0, 90.0});
    EXPECT_EQ(CompiledMusicalContext::compile(context_timeline(steps)).error(),
              "ARA tempo map exceeds 4096 sync points");

    // Near 1e17 neighbouring doubles are 16 apart, so 1e17 + 1 is 1e17 again. push_sync_beat
    // accepts a repeated position and adds nothing, so without a check of its own the context
    // would silently lack its closing entry.
    EXPECT_EQ(CompiledMusicalContext::compile(context_timeline({{0.0, 120.0}, {1e17, 100.0}})).error(),
              "ARA tempo map cannot create a finite final sync point")
        << "one beat past a point that far out rounds back to it";
}

// Signatures are unsigned 32-bit numbers in the timeline and signed in the context. Cast without a
// check, 3,000,000,000 would become -1,294,967,296.
TEST(CompiledMusicalContext, RefusesSignaturesBeyondThirtyTwoBitsBeforeCastingThem) {
    struct {
        std::uint32_t numerator;
        std::uint32_t denominator;
        // A null error means the context must compile. When both numbers are too large the
        // numerator is the one reported, so the order of the two checks is part of the expected
        // result. 2,147,483,648 is one past the largest signed value, and 2,147,483,647 is that
        // value itself.
        const char* error;
    } const cases[] = {
        {3'000'000'000u, 4, "ARA bar signature numerator exceeds i32"},
        {3'000'000'000u, 3'000'000'000u, "ARA bar signature numerator exceeds i32"},
        {7, 2'147'483'648u, "ARA bar signature denominator exceeds i32"},
        {2'147'483'647u, 2'147'483'647u, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        const auto compiled =
            CompiledMusicalContext::compile(context_timeline({{0.0, 120.0}}, {{0, 4, 4}, {1, c.numerator, c.denominator}}));
        expect_value_or_error_text(compiled, c.error);
        if (compiled) {
            // The signature sits at bar 1, after one bar of 4/4, and so at quarter 4.0. Both
            // numbers arrive unchanged.
            EXPECT_EQ(compiled->bar_signatures.back(), (AraBarSignature{2'147'483'647, 2'147'483'647, 4.0}));
        }
    }
}

} // namespace
