/*
 * Checks how a timeline joins a tempo map, a time signature map and an optional cycle, and answers
 * for each audio block with a process context. Construction validates the cycle and returns either
 * a timeline or an error with a display text and a diagnostic text. After that, context_for_block
 * turns a sample position into quarters, looks up the bar start and signature there, and copies in
 * the tempo, cycle and transport state. The later tests push this path with tempos and positions
 * at the edge of what floats and 64-bit integers hold, and with a map emptied by a move.
 */
#include "daw/transport/process_timeline.hpp"

#include "daw/testing/non_finite.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace daw::transport {
namespace {

using daw::testing::kNaN;
using daw::testing::kInf;

TEST(ProcessTimelineTest, DefaultTimelineIsFourFourAt120) {
    const ProcessTimeline timeline;
    EXPECT_EQ(timeline.revision(), 0u);
    EXPECT_FALSE(timeline.cycle());
    ProcessContext context;
    // Sample 96000 at 48000 Hz is 2 seconds, which at 120 bpm is quarter 4, exactly the start of
    // the second 4/4 bar. The context is declared beforehand so that the trap covers just the
    // lookup and the assignment.
    DAW_EXPECT_NO_ALLOCATION(context = timeline.context_for_block(96000, 48000, 256, true));
    ASSERT_TRUE(context.musical);
    EXPECT_DOUBLE_EQ(context.musical->quarters, 4);
    EXPECT_DOUBLE_EQ(context.musical->bar_start_quarters, 4);
    EXPECT_EQ(context.musical->numerator, 4u);
    EXPECT_EQ(context.musical->denominator, 4u);
    EXPECT_FALSE(context.musical->cycle);
    EXPECT_EQ(context.tempo_bpm, 120.0f);
    EXPECT_EQ(context.sample_position, 96000u);
    EXPECT_EQ(context.sample_rate, 48000u);
    EXPECT_EQ(context.frames, 256u);
    EXPECT_TRUE(context.playing);
}

TEST(ProcessTimelineTest, ContextFollowsTheMaps) {
    // Omitting the cycle leaves it unset, which differs from passing a cycle that is present but
    // inactive.
    const auto three_four = ProcessTimeline::create(TempoMap::constant(120), TimeSignatureMap::constant(3, 4), {});
    const auto ramp = ProcessTimeline::create(
        TempoMap::from_points(std::vector<TempoPoint>{{0, 60, TempoCurve::Linear}, {4, 120, TempoCurve::Step}}, 120),
        TimeSignatureMap::from_points(std::vector<TimeSignaturePoint>{{0, 4, 4}, {1, 6, 8}}, 4, 4), {});
    ASSERT_TRUE(three_four && ramp);
    // The ramp's time for beat 2 is not a round number, so the map itself supplies the sample. Its
    // tempo there is 60 + 60 * 2 / 4 = 90 bpm.
    const std::uint64_t beat_two_on_ramp = ramp->tempo_map().beats_to_samples(48000, 2);
    struct Case {
        const char* name;
        const ProcessTimeline* timeline;
        std::uint64_t sample;
        std::uint32_t rate;
        double quarters, bar_start;
        std::uint32_t numerator, denominator;
        float tempo;
    };
    // In the 3/4 rows, sample 168000 is 3.5 seconds or 7 quarters, and bars start at 0, 3 and 6,
    // so the bar start is 6. In the last row the ramp takes 4 * ln 2, about 2.77 seconds, which
    // leaves about 7.23 seconds at 2 quarters a second: quarter 18.45. Bars of 3 quarters counted
    // from 4 start at 16 and 19, hence 16.
    const Case cases[] = {
        {"3/4 at the start", &*three_four, 0, 48000, 0, 0, 3, 4, 120},
        {"3/4 at quarter 3", &*three_four, 72000, 48000, 3, 3, 3, 4, 120},
        {"3/4 inside bar 2", &*three_four, 168000, 48000, 7, 6, 3, 4, 120},
        {"rate 0 counts as the start", &*three_four, 72000, 0, 0, 0, 3, 4, 120},
        // One bar of 4/4, then bars of 6/8 lasting 3 quarters from quarter 4.
        {"halfway up a ramp, still in 4/4", &*ramp, beat_two_on_ramp, 48000, 2, 0, 4, 4, 90},
        {"past the ramp, in 6/8", &*ramp, 48000 * 10, 48000, 4 + (10 - 4 * std::log(2.0)) * 2, 16, 6, 8, 120},
    };
    for (const Case& c : cases) {
        const ProcessContext context = c.timeline->context_for_block(c.sample, c.rate, 128, false);
        ASSERT_TRUE(context.musical) << c.name;
        // The tolerance covers rounding beat 2 to a whole sample: at 90 bpm one sample is about
        // 3e-5 quarters. The bar start needs no such slack, because it comes from the signature
        // map and not from the sample.
        EXPECT_NEAR(context.musical->quarters, c.quarters, 1e-4) << c.name;
        EXPECT_DOUBLE_EQ(context.musical->bar_start_quarters, c.bar_start) << c.name;
        EXPECT_EQ(context.musical->numerator, c.numerator) << c.name;
        EXPECT_EQ(context.musical->denominator, c.denominator) << c.name;
        EXPECT_NEAR(context.tempo_bpm, c.tempo, 1e-3) << c.name;
        EXPECT_FALSE(context.playing) << c.name;
    }
}

TEST(ProcessTimelineTest, CycleIsValidatedAtConstructionAndCarriedIntoEveryContext) {
    struct Case {
        CycleRange cycle;
        const char* text;
    };
    // The checks apply to an inactive cycle as well, as the NaN row shows. A range of no length
    // and a negative start are refused with the same wording as a reversed or non-finite range.
    const Case refused[] = {
        {{4, 4, true}, "cycle range must be finite and increasing: 4..4"},
        {{-1, 8, true}, "cycle range must be finite and increasing: -1..8"},
        {{0, kNaN, false}, "cycle range must be finite and increasing: 0..NaN"},
        {{0, kInf, true}, "cycle range must be finite and increasing: 0..inf"},
        {{8, 4.5, true}, "cycle range must be finite and increasing: 8..4.5"},
    };
    for (const Case& c : refused) {
        const auto timeline = ProcessTimeline::new_with_revision(3, TempoMap(), TimeSignatureMap(), c.cycle);
        ASSERT_FALSE(timeline) << c.text;
        EXPECT_EQ(timeline.error().kind(), ProcessContextError::Kind::InvalidCycleRange);
        EXPECT_EQ(timeline.error().display(), c.text);
    }

    // An inactive cycle still reaches the context with its flag unchanged, so a reader has to look
    // at the flag as well as at whether a cycle is there.
    for (bool active : {false, true}) {
        const CycleRange cycle{0, 8, active};
        const auto timeline = ProcessTimeline::new_with_revision(7, TempoMap(), TimeSignatureMap(), cycle);
        ASSERT_TRUE(timeline);
        EXPECT_EQ(timeline->revision(), 7u);
        const ProcessContext context = timeline->context_for_block(1000, 44100, 64, true);
        ASSERT_TRUE(context.musical && context.musical->cycle);
        EXPECT_EQ(*context.musical->cycle, cycle);
    }
    // The plain factory takes no revision and gives 0, the same as a default timeline.
    EXPECT_EQ(ProcessTimeline::create(TempoMap(), TimeSignatureMap(), CycleRange{1, 2, true})->revision(), 0u);
}

TEST(ProcessTimelineTest, ErrorTextsAndDiagnostics) {
    struct Case {
        ProcessContextError error;
        const char* display;
        const char* diagnostic;
    };
    // Numbers print in their shortest form: the float 0.1f reads 0.1 and not the longer digits of
    // its double value, and whole numbers have no decimal point. Non-finite values read inf, -inf
    // and NaN in both texts.
    const Case cases[] = {
        {ProcessContextError::invalid_tempo(std::numeric_limits<float>::infinity()),
         "tempo must be finite and positive: inf", "InvalidTempo { tempo_bpm: inf }"},
        {ProcessContextError::invalid_tempo(0.1f), "tempo must be finite and positive: 0.1",
         "InvalidTempo { tempo_bpm: 0.1 }"},
        {ProcessContextError::invalid_musical_position(-1), "musical position must be finite and non-negative: -1",
         "InvalidMusicalPosition { quarters: -1 }"},
        {ProcessContextError::invalid_bar_position(kNaN), "bar position must be finite and non-negative: NaN",
         "InvalidBarPosition { quarters: NaN }"},
        {ProcessContextError::invalid_time_signature(0, 4),
         "time signature must have positive numerator and denominator: 0/4",
         "InvalidTimeSignature { numerator: 0, denominator: 4 }"},
        {ProcessContextError::invalid_cycle_range(0.5, -kInf), "cycle range must be finite and increasing: 0.5..-inf",
         "InvalidCycleRange { start_quarters: 0.5, end_quarters: -inf }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
    }
}

// Tempos a document may hold that a 32-bit float cannot carry to plug-ins must
// never make a block's context invalid (which would stop the process).
TEST(ProcessTimelineTest, ExtremeDocumentTemposGiveValidContexts) {
    const float kMaxTempo = std::numeric_limits<float>::max();
    // 1e39 is above the largest float and 1e-46 rounds to 0 as a float, so points holding them
    // must not pass through unchanged. The last two rows keep usable tempos but stretch the beats
    // instead: a span of 1e300 gives an almost flat slope, and 5e-324 is the smallest positive
    // double, a segment with next to no length.
    const std::vector<std::vector<TempoPoint>> documents = {
        {{0, 1e39, TempoCurve::Step}},
        {{0, 1e-46, TempoCurve::Step}},
        {{0, 120, TempoCurve::Linear}, {4, 1e39, TempoCurve::Step}, {8, 1e-46, TempoCurve::Linear}, {9, 90, TempoCurve::Step}},
        {{0, 1e-46, TempoCurve::Linear}, {2, 1e39, TempoCurve::Linear}},
        {{0, kMaxTempo, TempoCurve::Linear}, {1, std::numeric_limits<float>::min(), TempoCurve::Linear},
         {2, kMaxTempo, TempoCurve::Step}},
        {{0, 100, TempoCurve::Linear}, {1e300, 100.0000001, TempoCurve::Step}},
        {{0, 100, TempoCurve::Step}, {5e-324, 200, TempoCurve::Linear}, {1e308, 1, TempoCurve::Step}},
    };
    // The largest 64-bit sample is included because the position goes through doubles, where it
    // must still come out as finite quarters.
    const std::uint64_t samples[] = {0, 1, 255, 48000, 123456789, 1ull << 40, std::numeric_limits<std::uint64_t>::max()};
    for (std::size_t d = 0; d < documents.size(); ++d) {
        // The fallback is varied too, since it sets the tempo when no point of the document is
        // usable, as in the first two rows. With an unusable fallback as well, the map has to fall
        // back once more to 120.
        for (double fallback : {1e39, 1e-46, 120.0}) {
            const auto timeline = ProcessTimeline::create(TempoMap::from_points(documents[d], fallback),
                                                          TimeSignatureMap(), CycleRange{0, 4, true});
            ASSERT_TRUE(timeline);
            for (std::uint64_t sample : samples) {
                const ProcessContext context = timeline->context_for_block(sample, 48000, 256, true);
                EXPECT_TRUE(std::isfinite(context.tempo_bpm) && context.tempo_bpm > 0)
                    << "document " << d << " sample " << sample << " tempo " << context.tempo_bpm;
                EXPECT_TRUE(std::isfinite(context.musical->quarters)) << "document " << d << " sample " << sample;
            }
        }
    }
}

TEST(ProcessTimelineDeathTest, TimelineOverAnEmptyMapStops) {
    // Moving from the map takes its points, so the source breaks the rule that a map holds at
    // least one point. Building a timeline from it still succeeds; the stop comes with the first
    // context asked for, which is why the death check wraps that call alone.
    TempoMap tempo = TempoMap::constant(100);
    const TempoMap kept = std::move(tempo);
    const auto timeline = ProcessTimeline::create(std::move(tempo), TimeSignatureMap(), {});
    ASSERT_TRUE(timeline);
    EXPECT_DEATH((void)timeline->context_for_block(0, 48000, 64, true), "tempo map must hold at least one point");
}

} // namespace
} // namespace daw::transport
