/*
 * Runs the tempo analysis on synthetic click tracks whose tempo is known and checks the
 * candidates, their ranking and the flag for a varying tempo. The analysis turns lags between
 * onsets, counted in hops, into BPM candidates, weighs them by their distance from 120 and derives
 * the flag from the best one. The lag range, the weighting and the flag are also tested directly
 * with small inputs. The last test fixes the JSON form, in which each key is required on reading.
 */
#include "korvanel/audio_clip/tempo_analysis.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "analysis_signals.hpp"
#include "daw/core/json_parse.hpp"

namespace korvanel::audio_clip {
namespace {

using audio_analysis::analyze_source_tempo;
using audio_analysis::TempoAnalysis;
using audio_analysis::TempoAnalysisStatus;
using audio_analysis::TempoBpmCandidate;
using testing::click_track;

constexpr std::uint32_t kTempoRate = 48000;

// Holds for every result whatever the signal, and accepts empty lists. Comparing each candidate
// with all earlier ones, not just its neighbour, matters because the list is ordered by rank and
// not by BPM.
void expect_candidates_well_formed(const TempoAnalysis& analysis) {
    const auto& candidates = analysis.bpm_candidates;
    EXPECT_LE(candidates.size(), 15u);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        EXPECT_GE(candidates[i].bpm, 60.0);
        EXPECT_LE(candidates[i].bpm, 200.0);
        EXPECT_GE(candidates[i].confidence, 0.0);
        EXPECT_LE(candidates[i].confidence, 1.0);
        for (std::size_t j = 0; j < i; ++j) EXPECT_GE(std::fabs(candidates[i].bpm - candidates[j].bpm), 1.0);
    }
    EXPECT_LE(analysis.downbeat_frame_candidates.size(), 4u);
    EXPECT_TRUE(std::is_sorted(analysis.downbeat_frame_candidates.begin(), analysis.downbeat_frame_candidates.end()));
}

TEST(AnalyzeSourceTempo, BelowTwoSecondsIsTooShort) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t rate;
        TempoAnalysisStatus status;
    };
    // The limit itself is long enough: 96,000 frames at 48 kHz are exactly 2 s. At rate 0 no
    // duration can be worked out, and the result is too short whatever the frame count.
    const Case cases[] = {{95520, kTempoRate, TempoAnalysisStatus::too_short}, // 1.99 s
                          {96000, kTempoRate, TempoAnalysisStatus::ok},
                          {96000, 0, TempoAnalysisStatus::too_short}};
    for (const Case& c : cases) {
        const auto analysis = analyze_source_tempo(click_track(c.frames, 24000), c.rate);
        EXPECT_EQ(analysis.status, c.status) << c.frames << " at " << c.rate;
        // The length and rate of the source are reported even when nothing was analysed.
        EXPECT_EQ(analysis.source_frames, c.frames);
        EXPECT_EQ(analysis.source_sample_rate, c.rate);
        if (c.status == TempoAnalysisStatus::too_short) {
            EXPECT_TRUE(analysis.bpm_candidates.empty());
            EXPECT_TRUE(analysis.downbeat_frame_candidates.empty());
            EXPECT_FALSE(analysis.variable_tempo_suspected);
        }
    }
}

TEST(AnalyzeSourceTempo, SilenceHasNoCandidatesAndIsSuspect) {
    // Ten seconds of stereo, hence the factor 2 for interleaved samples.
    const auto analysis = analyze_source_tempo(std::vector<float>(2 * 10 * kTempoRate, 0.0f), kTempoRate);
    EXPECT_EQ(analysis.status, TempoAnalysisStatus::ok);
    EXPECT_TRUE(analysis.bpm_candidates.empty());
    EXPECT_TRUE(analysis.downbeat_frame_candidates.empty());
    // Silence is long enough to be analysed, so the status stays ok, but without a best candidate
    // no steady tempo is established.
    EXPECT_TRUE(analysis.variable_tempo_suspected);
}

TEST(AnalyzeSourceTempo, ClicksEveryHalfSecondRank120FirstAndTheSlowerOctaveBelow) {
    // 24,000 frames at 48 kHz are half a second, or 100 hops of 240 frames, which is 120 BPM.
    const auto analysis = analyze_source_tempo(click_track(10 * kTempoRate, 24000), kTempoRate);
    expect_candidates_well_formed(analysis);
    // Of the multiples of the click period only the double one stays in range: 200 hops give 60
    // BPM, while 300 hops would give 40, below the lower limit of 60.
    ASSERT_EQ(analysis.bpm_candidates.size(), 2u);
    EXPECT_DOUBLE_EQ(analysis.bpm_candidates[0].bpm, 120.0);
    EXPECT_GT(analysis.bpm_candidates[0].confidence, 0.99);
    // The period twice as long: as confident, but weighted by 0.360.
    EXPECT_DOUBLE_EQ(analysis.bpm_candidates[1].bpm, 60.0);
    EXPECT_GT(analysis.bpm_candidates[1].confidence, 0.99);
    EXPECT_FALSE(analysis.variable_tempo_suspected);
    // The first click lies on the curve's first value, which is never a rise.
    EXPECT_EQ(analysis.downbeat_frame_candidates, (std::vector<std::uint64_t>{24000, 48000, 72000, 96000}));
}

TEST(AnalyzeSourceTempo, ClicksOffTheHopGridAreRefinedByTheirIntervals) {
    // 90 BPM at 48 kHz is 133⅓ hops; 100 BPM at 44.1 kHz is 26460 frames, 120.27 hops.
    struct Case {
        std::uint32_t rate;
        double bpm;
    };
    for (const Case c : {Case{48000, 90.0}, Case{44100, 100.0}, Case{48000, 150.0}, Case{44100, 174.0}}) {
        std::vector<testing::Click> at;
        const std::uint64_t frames = 12ull * c.rate;
        const double period = 60.0 * c.rate / c.bpm;
        // The position is kept as a double and rounded separately for each click, so the rounding
        // errors do not add up over the twelve seconds.
        for (double t = 0.0; t < static_cast<double>(frames); t += period) {
            at.push_back({static_cast<std::uint64_t>(std::llround(t)), 0.8f});
        }
        const auto analysis = analyze_source_tempo(testing::clicks(frames, at), c.rate);
        expect_candidates_well_formed(analysis);
        ASSERT_FALSE(analysis.bpm_candidates.empty()) << c.bpm;
        // A lag of whole hops cannot express most of these tempos: at 48 kHz, 133 hops are 90.23
        // BPM and 134 hops are 89.55.
        EXPECT_NEAR(analysis.bpm_candidates[0].bpm, c.bpm, 0.5) << c.rate;
        EXPECT_EQ(analyze_source_tempo(testing::clicks(frames, at), c.rate), analysis) << "deterministic";
    }
}

TEST(AnalyzeSourceTempo, LagRangeSpans200DownTo60Bpm) {
    using audio_analysis::TempoLagRange;
    struct Case {
        std::uint64_t hop;
        std::uint32_t rate;
        std::uint64_t hops;
        TempoLagRange expected;
    };
    // The lag is 60 * rate / (hop * BPM). For 240 and 48,000 that gives 60 hops at 200 BPM and 200
    // hops at 60 BPM. For 220 and 44,100 it gives 60.14 and 200.45, rounded inwards to 61 and 200
    // so that both ends stay within the BPM limits.
    const Case cases[] = {
        {240, 48000, 60000, {60, 200}},
        {220, 44100, 60000, {61, 200}},
        {240, 48000, 100, {60, 98}}, // bounded by the curve
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audio_analysis::tempo_lag_range(c.hop, c.rate, c.hops), c.expected) << c.rate << " " << c.hops;
    }
    // A curve this short leaves no lag to search.
    EXPECT_TRUE(audio_analysis::tempo_lag_range(240, 48000, 62).empty());
}

TEST(AnalyzeSourceTempo, RankingWeighsTheConfidenceByOctaveDistanceFrom120) {
    // The weights depend on the distance in octaves, not in BPM, and fit exp(-d * d / 0.98) for d
    // octaves from 120. At 60 BPM d is 1, which gives 0.360.
    const std::pair<double, double> weights[] = {{120, 1.0},   {100, 0.932}, {90, 0.839},
                                                 {180, 0.705}, {200, 0.575}, {60, 0.360}};
    for (const auto& [bpm, weight] : weights) EXPECT_NEAR(audio_analysis::tempo_octave_weight(bpm), weight, 5e-4);

    // The 60 BPM candidate has the highest confidence but must come third, as 0.9 * 0.360 is less
    // than the weighted 0.5 of the two before it. The zeros are given out of order to exercise the
    // tie rule.
    std::vector<TempoBpmCandidate> candidates{{150, 0.0}, {60, 0.9}, {90, 0.0}, {120, 0.5}, {100, 0.5}};
    audio_analysis::rank_tempo_candidates(candidates);
    // 120: 0.5; 100: 0.466; 60: 0.324; equal scores of 0 by ascending bpm.
    EXPECT_EQ(candidates, (std::vector<TempoBpmCandidate>{{120, 0.5}, {100, 0.5}, {60, 0.9}, {90, 0.0}, {150, 0.0}}));
}

TEST(AnalyzeSourceTempo, AWeakOrMissingBestCandidateSetsTheFlag) {
    using audio_analysis::variable_tempo_suspected;
    EXPECT_TRUE(variable_tempo_suspected({}));
    // Only the first candidate counts, so the confident second one does not clear the flag. The
    // limit of 0.4 itself is enough, as the next line shows.
    EXPECT_TRUE(variable_tempo_suspected(std::vector<TempoBpmCandidate>{{120, 0.39}, {60, 0.9}}));
    EXPECT_FALSE(variable_tempo_suspected(std::vector<TempoBpmCandidate>{{120, 0.4}}));
}

TEST(TempoAnalysisJson, WritesEveryKeyInOrderAndRequiresEachOnReading) {
    const TempoAnalysis analysis{TempoAnalysisStatus::ok, {{120.0, 0.875}}, {24000}, false, 48000, 96000};
    const std::string text = daw::core::json::to_compact_json(analysis);
    EXPECT_EQ(text, R"({"status":"ok","bpmCandidates":[{"bpm":120.0,"confidence":0.875}],)"
                    R"("downbeatFrameCandidates":[24000],"variableTempoSuspected":false,)"
                    R"("sourceSampleRate":48000,"sourceFrames":96000})");
    // Hands back the read result with its error, so that the case of the missing key can look at
    // the message.
    const auto read = [](std::string_view json) {
        const auto parsed = daw::core::json::parse(json);
        EXPECT_TRUE(parsed);
        return daw::core::json::read<TempoAnalysis>(*parsed, {});
    };
    EXPECT_EQ(read(text), analysis);
    // The status is written in camel case in the JSON. A source rate of 0 is valid here, since
    // reading checks that the key is there and not that the value is usable.
    const auto too_short = read(R"({"status":"tooShort","bpmCandidates":[],"downbeatFrameCandidates":[],)"
                                R"("variableTempoSuspected":false,"sourceSampleRate":0,"sourceFrames":5,"extra":1})");
    ASSERT_TRUE(too_short) << "unknown keys are ignored";
    EXPECT_EQ(too_short->status, TempoAnalysisStatus::too_short);
    // Has every key except sourceFrames, so the error can name just that one.
    const auto missing = read(R"({"status":"ok","bpmCandidates":[],"downbeatFrameCandidates":[],)"
                              R"("variableTempoSuspected":false,"sourceSampleRate":0})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "missing field `sourceFrames`");
}

} // namespace
} // namespace korvanel::audio_clip
