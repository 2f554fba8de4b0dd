/*
 * Places single clicks at known frames and checks what the detector makes of them, from the onset
 * curve over the events to the finished analysis. The curve holds, for each whole hop, the rise of
 * the peak level over the hop before. Events are its local maxima that pass a threshold and keep a
 * gap, and the analysis sets the threshold by sensitivity and limits their number. The last test
 * writes an analysis as JSON and reads it back.
 */
#include "korvanel/audio_clip/transient_analysis.hpp"
#include "korvanel/audio_clip/transient_detect.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "analysis_signals.hpp"
#include "daw/core/json_parse.hpp"

namespace korvanel::audio_clip {
namespace {

using testing::Click;
using testing::clicks;
using transient_detect::detect_transient_events;
using transient_detect::onset_flux;
using transient_detect::TransientEvent;

constexpr std::uint32_t kTransientRate = 48000;
// Five milliseconds at kTransientRate. Click positions are given as multiples of it, so that a
// factor can be read as an index into the curve.
constexpr std::uint64_t kTransientHop = 240;

// Drops the strengths, for tests that care only about positions.
std::vector<std::uint64_t> frames_of(const std::vector<TransientEvent>& events) {
    std::vector<std::uint64_t> frames;
    for (const auto& event : events) frames.push_back(event.frame);
    return frames;
}

TEST(TransientDetect, HopIsFiveMillisecondsInSinglePrecision) {
    // 44,100 Hz would give 220.5 frames and comes out as 220. At 100 Hz and at 0 the hop is still
    // one frame, so dividing a length by it stays defined.
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {{48000, 240}, {44100, 220}, {96000, 480},
                                                             {100, 1},     {0, 1}};
    for (const auto& [rate, hop] : cases) EXPECT_EQ(transient_detect::onset_hop(rate), hop) << rate;
}

TEST(TransientDetect, TheCurveHasOneRisePerWholeHopAndNeedsThreeHops) {
    // Hops 0..3 peak at 0.2, 0.5, 0.1, 0.4; the partial hop after them is ignored.
    const auto samples = clicks(4 * kTransientHop + 100, {{10, 0.2f}, {kTransientHop + 3, -0.5f}, {2 * kTransientHop, 0.1f}, {3 * kTransientHop, 0.4f},
                                                 {4 * kTransientHop + 1, 1.0f}});
    // The click of -0.5 counts by its magnitude, so the second hop peaks at 0.5.
    const auto flux = onset_flux(samples, 0, std::nullopt, kTransientRate);
    EXPECT_EQ(flux.hop, kTransientHop);
    ASSERT_EQ(flux.values.size(), 4u);
    // The first hop has no predecessor, so its peak of 0.2 is not a rise.
    EXPECT_EQ(flux.values[0], 0.0f);
    // 0.5 - 0.2 = 0.3. The next hop falls to 0.1 and gives 0, and the last one climbs from there
    // to 0.4, which is 0.3 again.
    EXPECT_FLOAT_EQ(flux.values[1], 0.3f);
    EXPECT_EQ(flux.values[2], 0.0f) << "only rises count";
    EXPECT_FLOAT_EQ(flux.values[3], 0.3f);

    // 719 frames hold only two whole hops.
    EXPECT_TRUE(onset_flux(samples, 0, 3 * kTransientHop - 1, kTransientRate).values.empty()) << "fewer than three hops";
    EXPECT_TRUE(onset_flux(samples, 0, std::nullopt, 0).values.empty()) << "rate 0";
    EXPECT_TRUE(onset_flux(samples, 9 * kTransientHop, std::nullopt, kTransientRate).values.empty()) << "start past the end";
    EXPECT_TRUE(detect_transient_events(samples, 0, 3 * kTransientHop - 1, 3.0f, kTransientRate).empty());
}

TEST(TransientDetect, NanSamplesNeverRaiseTheEnvelope) {
    auto samples = clicks(4 * kTransientHop, {{kTransientHop, 0.5f}});
    // The samples are interleaved stereo, so this is the right channel of frame 480, the first
    // frame of hop 2.
    samples[2 * (2 * kTransientHop) + 1] = std::numeric_limits<float>::quiet_NaN();
    const auto flux = onset_flux(samples, 0, std::nullopt, kTransientRate);
    ASSERT_EQ(flux.values.size(), 4u);
    // Hop 2 falls from 0.5 to silence. A NaN let into its peak would spoil this difference and
    // also the next one, which is why both values are checked.
    EXPECT_EQ(flux.values[2], 0.0f);
    EXPECT_EQ(flux.values[3], 0.0f);
}

TEST(TransientDetect, EventsAreLocalMaximaAboveTheThresholdAndTheGap) {
    struct Case {
        const char* what;
        std::vector<Click> at;
        std::uint64_t start;
        std::vector<std::uint64_t> expected;
    };
    // The clicks stand 6 and 10 hops apart in the two gap cases, which puts the gap between 30 and
    // 50 ms. The gap also applies from the region start, so a lone click at hop 5 (25 ms) is left
    // out. In the last case the region starts at hop 7, and the click at hop 30 is reported at hop
    // 23.
    const Case cases[] = {
        {"silence", {}, 0, {}},
        {"a click is reported at the start of its hop", {{12 * kTransientHop + 17, 0.8f}}, 0, {12 * kTransientHop}},
        {"no event in the first gap of the region", {{5 * kTransientHop, 0.8f}}, 0, {}},
        {"hits 30 ms apart give only the first", {{20 * kTransientHop, 0.8f}, {26 * kTransientHop, 0.8f}}, 0, {20 * kTransientHop}},
        {"hits 50 ms apart give both", {{20 * kTransientHop, 0.8f}, {30 * kTransientHop, 0.8f}}, 0, {20 * kTransientHop, 30 * kTransientHop}},
        {"below 0.01 is never an event", {{20 * kTransientHop, 0.009f}}, 0, {}},
        {"frames count from the region start", {{30 * kTransientHop, 0.8f}}, 7 * kTransientHop, {23 * kTransientHop}},
    };
    for (const Case& c : cases) {
        const auto samples = clicks(60 * kTransientHop, c.at);
        EXPECT_EQ(frames_of(detect_transient_events(samples, c.start, std::nullopt, 3.0f, kTransientRate)), c.expected)
            << c.what;
    }
}

TEST(TransientDetect, TheThresholdIsTheFactorTimesTheMeanRise) {
    // Rises 1.0 and 0.1 over 60 hops: mean 0.01833.
    const auto samples = clicks(60 * kTransientHop, {{10 * kTransientHop, 1.0f}, {30 * kTransientHop, 0.1f}});
    // 6 * 0.01833 = 0.11 lies above the weaker rise of 0.1 and removes it. Below, 5 * 0.01833 =
    // 0.092 lets it through.
    EXPECT_EQ(detect_transient_events(samples, 0, std::nullopt, 6.0f, kTransientRate),
              (std::vector<TransientEvent>{{10 * kTransientHop, 1.0f}}));
    EXPECT_EQ(detect_transient_events(samples, 0, std::nullopt, 5.0f, kTransientRate),
              (std::vector<TransientEvent>{{10 * kTransientHop, 1.0f}, {30 * kTransientHop, 0.1f}}));
}

TEST(AnalyzeSourceTransients, SensitivityIsClampedAndPicksTheFactor) {
    // Rises 1.0 at hop 10 and 0.1 at hops 30 and 50 over 60 hops: the factor 6
    // of sensitivity 0 keeps only the strong one, 1.2 keeps all three.
    const auto samples = clicks(60 * kTransientHop, {{10 * kTransientHop, 1.0f}, {30 * kTransientHop, 0.1f}, {50 * kTransientHop, 0.1f}});
    struct Case {
        double given, used;
        std::vector<std::uint64_t> frames;
    };
    const std::vector<std::uint64_t> strong{10 * kTransientHop};
    const std::vector<std::uint64_t> all{10 * kTransientHop, 30 * kTransientHop, 50 * kTransientHop};
    // Values outside 0 to 1 are pulled to the nearer end and NaN counts as 0. The rises sum to
    // 1.2, so their mean is 0.02: the threshold is 0.12 at sensitivity 0 and 0.024 at sensitivity
    // 1.
    const Case cases[] = {{-1.0, 0.0, strong}, {0.0, 0.0, strong},
                          {std::numeric_limits<double>::quiet_NaN(), 0.0, strong},
                          {1.0, 1.0, all},     {2.0, 1.0, all}};
    for (const Case& c : cases) {
        const auto analysis = audio_analysis::analyze_source_transients(samples, kTransientRate, 8192, c.given);
        EXPECT_EQ(analysis.sensitivity, c.used) << c.given;
        EXPECT_EQ(analysis.transient_frames, c.frames) << c.given;
        // The maximum of 8192 is far above three events, so a missing click here is the
        // threshold's doing.
        EXPECT_FALSE(analysis.truncated);
        EXPECT_EQ(analysis.source_sample_rate, kTransientRate);
        EXPECT_EQ(analysis.source_frames, 60 * kTransientHop);
    }
}

TEST(AnalyzeSourceTransients, BeyondTheMaximumTheStrongestRemainInTimeOrder) {
    // The clicks lie at hops 10, 20, 30 and 40 with a mean rise of 2.4 / 50 = 0.048. At
    // sensitivity 1 the threshold is 0.0576, so even the weakest one is an event and only the
    // maximum can remove it.
    const auto samples = clicks(50 * kTransientHop, {{2400, 0.5f}, {4800, 0.9f}, {7200, 0.9f}, {9600, 0.1f}});
    const auto all = audio_analysis::analyze_source_transients(samples, kTransientRate, 4, 1.0);
    EXPECT_EQ(all.transient_frames, (std::vector<std::uint64_t>{2400, 4800, 7200, 9600}));
    // Exactly as many events as the maximum allows is not a truncation.
    EXPECT_FALSE(all.truncated);

    const auto kept = audio_analysis::analyze_source_transients(samples, kTransientRate, 2, 1.0);
    // Selection goes by strength, but the result is put back in time order.
    EXPECT_EQ(kept.transient_frames, (std::vector<std::uint64_t>{4800, 7200}));
    EXPECT_TRUE(kept.truncated);
    // Equal strengths: the earlier one wins.
    const auto one = audio_analysis::analyze_source_transients(samples, kTransientRate, 1, 1.0);
    EXPECT_EQ(one.transient_frames, (std::vector<std::uint64_t>{4800}));
}

TEST(TransientAnalysisJson, WritesEveryKeyInOrderAndReadsItBack) {
    // The values stand in the order of the JSON keys below: frames, truncated, sensitivity, source
    // rate and source length.
    const audio_analysis::TransientAnalysis analysis{{4800, 7200}, true, 0.5, 48000, 14400};
    const std::string text = daw::core::json::to_compact_json(analysis);
    EXPECT_EQ(text, R"({"transientFrames":[4800,7200],"truncated":true,"sensitivity":0.5,)"
                    R"("sourceSampleRate":48000,"sourceFrames":14400})");
    const auto parsed = daw::core::json::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(daw::core::json::read<audio_analysis::TransientAnalysis>(*parsed, {}), analysis);
}

} // namespace
} // namespace korvanel::audio_clip
