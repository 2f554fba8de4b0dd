/*
 * Compiles small projects' automation clips and checks which targets, sample positions and values
 * come out. Projects are built with the builder helpers, compiled at 48000 Hz and a constant 120
 * bpm, and flattened into rows in playing order, so that one beat is 24000 samples and expected
 * positions can be worked out by hand. The first tests pin exact rows for points, targets,
 * arrangements and merged clips. The later ones compare the compiler with walked_steps, a plain
 * reference that visits each step of a segment, and a last one bounds the output of a segment too
 * long to walk.
 */
#include "korvanel/playback_compiler/automation_compile.hpp"

#include "compiled_rows.hpp"
#include "project_builder.hpp"

#include "daw/core/curve_kind.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/scheduler/cc_curve_expansion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace korvanel::playback;
using namespace korvanel::playback::testing;
using daw::core::AudioSourceId;
using daw::core::PluginSlotKind;
using daw::scheduler::CompiledAutomationTarget;
using daw::transport::TempoMap;
namespace automation_target = daw::scheduler::automation_target;

constexpr AudioSourceId kKeysNode{9001};
// Only "keys" has a node here, so an instrument track with another id cannot be resolved unless a
// test passes its own map.
const InstrumentSourceMap kKeysOnly{{"keys", kKeysNode}};
const TempoMap kTwoBeatsPerSecond = TempoMap::constant(120.0); // one second is two beats

// Fixes the sample rate and tempo for the tests that go through it. Expected samples therefore
// follow from beats by a factor of 24000: beat 1 is sample 24000 and beat 2 is sample 48000. The
// last argument is the function that turns an audio track's id into its input source id.
CompiledAutomation compile_automation(const Project& project, const InstrumentSourceMap& sources = kKeysOnly) {
    return compile_project_automation_events(project, kTwoBeatsPerSecond, 48000, sources, daw::engine::track_input_source_id);
}
std::vector<AutomationRow> compile(const Project& project) { return automation_rows(compile_automation(project)); }

// The entry track is only the arrangement row that holds the clip; what the clip moves is decided
// by its own target. The extra MIDI track "out" has no clips.
Project with_clip(const AutomationClip& clip, std::string entry_track = "voice") {
    return ProjectBuilder{}
        .track(audio_track("voice"))
        .track(midi_track("out", {}))
        .automation_clip(std::move(entry_track), clip)
        .build();
}

// Two beats are 48000 samples. Steps fall every 256 samples after the first point and strictly
// before the last: 187 * 256 = 47872 still fits, 188 * 256 = 48128 does not. Each step changes the
// gain by 256 / 48000, about 0.0053, and none is dropped as too small.
TEST(AutomationCompile, AGainRampOverOneSecond) {
    const auto events =
        compile(with_clip(automation(target("voice", "gain"), 0.0, 2.0, {point(0.0, 0.0), point(2.0, 1.0)})));
    // An assertion rather than an expectation, because the loop below indexes the rows up to 187.
    ASSERT_EQ(events.size(), 189u) << "the first point, 187 steps of 256 samples, the last point";
    const CompiledAutomationTarget voice =
        automation_target::TrackGain{daw::engine::track_input_source_id("voice"), "voice"};
    // Row 0 is the first point and rows 1 to 187 are the steps, so one formula covers them: row j
    // sits at j * 256 with the value j * 256 / 48000. Row 188, the last point, lies off this grid
    // and is checked separately.
    for (std::size_t j = 0; j < 188; ++j) {
        EXPECT_EQ(events[j].target, voice);
        EXPECT_EQ(events[j].sample, j * 256);
        EXPECT_FLOAT_EQ(events[j].value, static_cast<float>(j * 256 / 48000.0));
    }
    EXPECT_EQ(events.back().sample, 48000u);
    // The end must be the point's own value, so it is compared exactly, where the steps are
    // allowed float rounding.
    EXPECT_EQ(events.back().value, 1.0F);
}

// Each case puts its points into a clip of two beats starting at beat 0, and lists the full
// output.
TEST(AutomationCompile, PointsOfOneClip) {
    struct Case {
        const char* name;
        std::vector<AutomationPoint> points;
        std::vector<std::pair<std::uint64_t, float>> expected;
    };
    // A point's curve shapes the segment that ends at it, so "hold" on the second point suppresses
    // the steps before it. The clip's end is inclusive: beat 2.0 is kept, while -0.5 and 4.0 are
    // dropped. In the last case the points are 256 / 24000 beats, or 256 samples, apart, so the
    // first possible step would land on the second point and is not emitted as well.
    const Case cases[] = {
        {"hold jumps at the later point", {point(0.0, 0.0), point(2.0, 1.0, "hold")}, {{0, 0.0F}, {48000, 1.0F}}},
        {"equal values", {point(0.0, 0.4), point(2.0, 0.4)}, {{0, 0.4F}, {48000, 0.4F}}},
        {"one point", {point(1.0, 0.25)}, {{24000, 0.25F}}},
        {"clamped", {point(0.0, 1.7), point(1.0, -3.0, "hold")}, {{0, 1.0F}, {24000, 0.0F}}},
        {"outside the clip", {point(-0.5, 0.1), point(4.0, 0.9), point(2.0, 0.3)}, {{48000, 0.3F}}},
        {"sorted by beat, equal beats in list order",
         {point(2.0, 0.6, "hold"), point(1.0, 0.5, "hold"), point(1.0, 0.2, "hold")},
         {{24000, 0.5F}, {24000, 0.2F}, {48000, 0.6F}}},
        {"closer than a step", {point(0.0, 0.0), point(256.0 / 24000.0, 1.0)}, {{0, 0.0F}, {256, 1.0F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AutomationClip clip = automation(target("voice", "gain"), 0.0, 2.0, c.points);
        std::vector<std::pair<std::uint64_t, float>> got;
        for (const AutomationRow& e : compile(with_clip(clip))) got.emplace_back(e.sample, e.value);
        // Compares the floats exactly and in order, so an extra step, a duplicate or a swapped tie
        // fails the case.
        EXPECT_EQ(got, c.expected);
    }
}

// A clip with a single point gives one event if its target resolves and none if it does not, so
// the event count alone tells the two outcomes apart.
TEST(AutomationCompile, TargetResolution) {
    auto keys = instrument_track("keys", {}, "synth");
    // More processors than a slot index goes up to: "mp-299" has index 299 and is expected in slot
    // 255, the highest index, instead of wrapping round to 299 - 256 = 43.
    for (int i = 0; i < 300; ++i) keys.midi_processors.push_back(plugin("mp-" + std::to_string(i)));
    keys.effects = {plugin("eq"), plugin("comp")};
    auto bare = instrument_track("bare", {});
    // Without an instrument, and without an entry in kKeysOnly, this track has no node for its
    // gain to act on.
    bare.instrument.reset();
    auto voice = audio_track("voice");
    // "eq" is second here but first on "keys", so the effect index has to come from the target's
    // own track.
    voice.effects = {plugin("ara-fx"), plugin("eq")};

    // An empty expectation means that the clip is dropped without a trace: no event, whatever its
    // points are.
    struct Case {
        const char* name;
        AutomationTarget target;
        std::optional<CompiledAutomationTarget> expected;
    };
    const AudioSourceId voice_input = daw::engine::track_input_source_id("voice");
    // Slot indexes count from zero, so "mp-1" is processor 1 and "comp" is effect 1. A plug-in is
    // looked up on the target's track alone: "synth" exists on "keys" but is not found through
    // "bare". "midiCc" is a valid kind elsewhere, yet gives no event in this list.
    const Case cases[] = {
        {"gain on an audio track", target("voice", "gain"), automation_target::TrackGain{voice_input, "voice"}},
        {"pan on an audio track", target("voice", "pan"), automation_target::TrackPan{voice_input, "voice"}},
        {"gain on an instrument", target("keys", "gain"), automation_target::TrackGain{kKeysNode, "keys"}},
        {"gain on a MIDI track", target("out", "gain"), std::nullopt},
        {"gain on an instrument without a node", target("bare", "gain"), std::nullopt},
        {"gain on no track", target("nobody", "gain"), std::nullopt},
        {"the instrument", plugin_target("keys", "synth", 7),
         automation_target::PluginParameter{kKeysNode, PluginSlotKind::instrument(), 7}},
        {"a MIDI processor", plugin_target("keys", "mp-1", 7),
         automation_target::PluginParameter{kKeysNode, PluginSlotKind::midi_processor(1), 7}},
        {"the 300th MIDI processor", plugin_target("keys", "mp-299", 7),
         automation_target::PluginParameter{kKeysNode, PluginSlotKind::midi_processor(255), 7}},
        {"an effect", plugin_target("keys", "comp", 7),
         automation_target::PluginParameter{kKeysNode, PluginSlotKind::effect(1), 7}},
        // An audio track's inserts are the chain of its input.
        {"an effect of an audio track", plugin_target("voice", "eq", 7),
         automation_target::PluginParameter{voice_input, PluginSlotKind::effect(1), 7}},
        {"no such effect on an audio track", plugin_target("voice", "comp", 7), std::nullopt},
        {"an instance on another track", plugin_target("bare", "synth", 7), std::nullopt},
        {"no parameter id", AutomationTarget{.track_id = "keys", .kind = "pluginParam", .plugin_instance_id = "synth"},
         std::nullopt},
        {"no instance id", AutomationTarget{.track_id = "keys", .kind = "pluginParam", .param_id = 7}, std::nullopt},
        {"midiCc", midi_cc_target("keys", 7), std::nullopt},
        {"another kind", target("voice", "volume"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project = ProjectBuilder{}
                                    .track(keys)
                                    .track(bare)
                                    .track(voice)
                                    .track(midi_track("out", {}))
                                    // The entry's own track plays no part.
                                    .automation_clip("out", automation(c.target, 0.0, 1.0, {point(0.0, 0.5)}))
                                    .build();
        // The tracks are the same in each case, and only the clip's target differs.
        const auto events = compile(project);
        if (!c.expected) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        // Must stop the test on a mismatch, as the next line reads the first row.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].target, *c.expected);
    }
}

// Arrangement ids need not be unique. Two arrangements called "arr" carry different gains, and
// only the 0.1 of the earlier one may come out.
TEST(AutomationCompile, OnlyTheFirstActiveArrangementPlays) {
    Project project = with_clip(automation(target("voice", "gain"), 0.0, 1.0, {point(0.0, 0.1)}));
    Arrangement duplicate{.id = "arr"};
    add_automation(duplicate, "voice", automation(target("voice", "gain"), 0.0, 1.0, {point(0.0, 0.9)}));
    project.model.arrangements.push_back(duplicate);
    const auto events = compile(project);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FLOAT_EQ(events[0].value, 0.1F);

    // An active id that matches no arrangement plays no automation; there is no falling back to
    // the first one.
    project.model.active_arrangement_id = "none";
    EXPECT_TRUE(compile(project).empty());
}

// The clips are added in the reverse of their target order (parameter, pan, gain), so a list left
// in project order fails.
TEST(AutomationCompile, ClipsMergeInTargetOrderAndKeepListOrderOnTies) {
    ProjectBuilder builder;
    builder.track(audio_track("voice")).track(instrument_track("keys", {}));
    // One beat, or 24000 samples. Gain and pan step every 256 samples: 93 * 256 = 23808 fits and
    // 94 * 256 = 24064 does not, so each ramp gives 93 steps and two points, 95 events. Parameters
    // follow a coarser rule, with 23 steps and two points.
    const std::vector<AutomationPoint> ramp{point(0.0, 0.0), point(1.0, 1.0)};
    builder.automation_clip("voice", automation(plugin_target("keys", "synth", 3), 0.0, 1.0, ramp));
    builder.automation_clip("voice", automation(target("voice", "pan"), 0.0, 1.0, ramp));
    builder.automation_clip("voice", automation(target("voice", "gain"), 0.0, 1.0, ramp));
    builder.automation_clip("voice", automation(target("voice", "gain"), 0.0, 1.0, {point(0.0, 0.7)}));
    const CompiledAutomation automation = compile_automation(builder.build());
    // The sort check below lets equal neighbours pass, so it is this count that shows the shared
    // target is stored once.
    EXPECT_EQ(automation.targets.size(), 3u) << "the two gain clips share their target";
    EXPECT_TRUE(std::is_sorted(automation.targets.begin(), automation.targets.end(), [](const auto& a, const auto& b) {
        return daw::scheduler::compare_automation_targets(a, b) < 0;
    }));
    // An event's target is its index in the target table. As the table is sorted, comparing
    // indexes is enough to compare targets.
    EXPECT_TRUE(std::is_sorted(automation.events.begin(), automation.events.end(), [](const auto& a, const auto& b) {
        return a.target != b.target ? a.target < b.target : a.sample < b.sample;
    })) << "grouped by target, each by sample";
    const std::vector<AutomationRow> events = automation_rows(automation);
    // At sample 0: both gain clips in list order, then pan, then the parameter.
    ASSERT_GE(events.size(), 4u);
    // The first gain clip starts at 0.0 and the second at 0.7, so these two rows show that clips
    // tied on target and sample stay in list order.
    EXPECT_EQ(events[0].value, 0.0F);
    EXPECT_FLOAT_EQ(events[1].value, 0.7F);
    // The index is the position in the target variant: 0 is gain, 1 is pan and 2 is a plug-in
    // parameter.
    EXPECT_EQ(events[1].target.index(), 0u);
    EXPECT_EQ(events[2].target.index(), 1u);
    EXPECT_EQ(events[3].target.index(), 2u);
    EXPECT_EQ(events.size(), 95u + 95u + 25u + 1u) << "gain and pan 93 steps each, the parameter 23, and the points";
}

// A target is told apart by its track id as well as its node. If the node alone counted, the two
// gains would fold into one target and one track's events would carry the other's id.
TEST(AutomationCompile, TracksSharingANodeKeepTheirOwnTrackIds) {
    // Both instrument tracks name one node: their events tie in sort order.
    const InstrumentSourceMap shared{{"keys", kKeysNode}, {"copy", kKeysNode}};
    const Project project =
        ProjectBuilder{}
            .track(instrument_track("keys", {}))
            .track(instrument_track("copy", {}))
            .automation_clip("keys", automation(target("copy", "gain"), 0.0, 1.0, {point(0.0, 0.1)}))
            .automation_clip("keys", automation(target("keys", "gain"), 0.0, 1.0, {point(0.0, 0.2)}))
            .build();
    const CompiledAutomation automation = compile_automation(project, shared);
    // Both events fall on sample 0, and the clip for "copy" comes first in the project as well as
    // in the result.
    EXPECT_EQ(automation_rows(automation),
              (std::vector<AutomationRow>{{automation_target::TrackGain{kKeysNode, "copy"}, 0, 0.1F},
                                          {automation_target::TrackGain{kKeysNode, "keys"}, 0, 0.2F}}));
    EXPECT_EQ(automation.targets.size(), 2u);
}

// The steps a plain walk over every step keeps, for comparison.
std::vector<std::pair<std::uint64_t, float>> walked_steps(std::uint64_t a_sample, double a, std::uint64_t b_sample,
                                                          double b, daw::core::CcCurveKind curve,
                                                          AutomationStepRule rule) {
    // The first point is kept whatever its value, and the comparisons below start from it.
    std::vector<std::pair<std::uint64_t, float>> steps{{a_sample, static_cast<float>(a)}};
    // Kept as a double, so rounding to float does not affect which steps are kept.
    double last = a;
    // Steps are counted from the segment's start, not from sample 0. The bound is strict because
    // the end point is added separately, and equal values give no steps at all.
    for (std::uint64_t k = rule.step_samples; a != b && a_sample + k < b_sample; k += rule.step_samples) {
        const double t = static_cast<double>(k) / static_cast<double>(b_sample - a_sample);
        const double v = daw::scheduler::shape_cc_fraction(curve, t) * (b - a) + a;
        // Measured against the last kept value, not the step before, so slow ramps still move.
        // With steps of 256 samples and a minimum of 1/8192, a linear 0.5 to 0.5004 over 48000
        // samples changes by about 0.0000021 a step, and every 58th step is kept: three in all.
        if (std::abs(v - last) >= rule.minimum_change) {
            steps.emplace_back(a_sample + k, static_cast<float>(v));
            last = v;
        }
    }
    // Added even when it is closer to the last kept value than the minimum change, so a segment
    // ends exactly on its point.
    steps.emplace_back(b_sample, static_cast<float>(b));
    return steps;
}

// The compiler need not visit each step to find the ones worth keeping, but must arrive at the
// same ones. Rising, falling, wide and tiny changes are crossed with the four curves, short and
// long segments, and both step rules: 224 combinations.
TEST(AutomationCompile, KeptStepsMatchAWalkOverEveryStep) {
    struct Curve {
        const char* text;
        daw::core::CcCurveKind kind;
    };
    const Curve curves[] = {{"linear", daw::core::CcCurveKind::Linear},
                            {"exp", daw::core::CcCurveKind::Exp},
                            {"expInv", daw::core::CcCurveKind::ExpInv},
                            {"scurve", daw::core::CcCurveKind::Scurve}};
    const std::pair<double, double> values[] = {{0.0, 1.0}, {1.0, 0.0},   {0.3, 0.31}, {0.5, 0.5004},
                                                {0.9, 0.2}, {0.7, 0.75}, {0.05, 0.0}};
    const double lengths[] = {0.37, 2.0, 11.0, 40.0};
    for (const bool plugin : {false, true}) {
        for (const Curve& curve : curves) {
            for (const auto& [a, b] : values) {
                for (const double length : lengths) {
                    SCOPED_TRACE(std::string(curve.text) + " " + std::to_string(a) + " -> " + std::to_string(b) +
                                 " over " + std::to_string(length) + (plugin ? " (parameter)" : " (gain)"));
                    // The target decides the step rule: mixer values and plug-in parameters have
                    // their own.
                    const AutomationTarget t = plugin ? plugin_target("keys", "synth", 1) : target("keys", "gain");
                    // The clip starts at beat 1, sample 24000, which is not a multiple of 256.
                    // Steps aligned to sample 0 instead of to the segment's start would show up
                    // here.
                    const Project project =
                        ProjectBuilder{}
                            .track(instrument_track("keys", {}))
                            .automation_clip("keys",
                                             automation(t, 1.0, length, {point(0.0, a), point(length, b, curve.text)}))
                            .build();
                    std::vector<std::pair<std::uint64_t, float>> got;
                    for (const AutomationRow& e : compile(project)) got.emplace_back(e.sample, e.value);
                    // The end is converted from its beat in the project, 1 + length, rather than
                    // by adding a converted length, which could round to another sample.
                    EXPECT_EQ(got, walked_steps(kTwoBeatsPerSecond.beats_to_samples(48000, 1.0), a,
                                                kTwoBeatsPerSecond.beats_to_samples(48000, 1.0 + length), b, curve.kind,
                                                plugin ? kPluginParameterStepRule : kTrackMixerStepRule));
                }
            }
        }
    }
}

// Long clips of many points a few percent apart, the four curves in turn, as
// automation is usually drawn: every segment starts where the last one ended
// and runs from a different part of its curve.
TEST(AutomationCompile, ClipsOfManyPointsMatchAWalkOverEverySegment) {
    // The two arrays run in parallel: a text and its kind must keep the same index.
    const char* const curve_texts[] = {"linear", "exp", "expInv", "scurve"};
    const daw::core::CcCurveKind curve_kinds[] = {daw::core::CcCurveKind::Linear, daw::core::CcCurveKind::Exp,
                                                  daw::core::CcCurveKind::ExpInv, daw::core::CcCurveKind::Scurve};
    for (const bool plugin : {false, true}) {
        for (const double spacing : {1.0, 16.0}) {
            SCOPED_TRACE(std::to_string(spacing) + " beats apart" + (plugin ? " (parameter)" : " (gain)"));
            const double length = 64.0 * spacing;
            std::vector<AutomationPoint> points;
            // Gives 65 points, 0 to 64. The values stay between 0.2 and 0.82, so clamping never
            // takes part and the walk can use them as they are.
            for (int p = 0; p * spacing <= length; ++p) {
                const double beat = p * spacing;
                points.push_back(point(beat, 0.5 + 0.3 * std::sin(beat * 0.7 / spacing) + 0.01 * (p % 3),
                                       std::string(curve_texts[p % 4])));
            }
            const AutomationTarget t = plugin ? plugin_target("keys", "synth", 1) : target("keys", "gain");
            const Project project = ProjectBuilder{}
                                        .track(instrument_track("keys", {}))
                                        .automation_clip("keys", automation(t, 0.0, length, points))
                                        .build();
            std::vector<std::pair<std::uint64_t, float>> expected;
            for (std::size_t p = 1; p < points.size(); ++p) {
                // The curve is taken from point p, the later end of the segment, as in the
                // compiled clip.
                auto steps = walked_steps(kTwoBeatsPerSecond.beats_to_samples(48000, points[p - 1].beat),
                                          points[p - 1].value, kTwoBeatsPerSecond.beats_to_samples(48000, points[p].beat),
                                          points[p].value, curve_kinds[p % 4],
                                          plugin ? kPluginParameterStepRule : kTrackMixerStepRule);
                // Each segment's first entry is the point the last one ended at.
                expected.insert(expected.end(), steps.begin() + (p == 1 ? 0 : 1), steps.end());
            }
            std::vector<std::pair<std::uint64_t, float>> got;
            for (const AutomationRow& e : compile(project)) got.emplace_back(e.sample, e.value);
            EXPECT_EQ(got, expected);
        }
    }
}

// A step changes the value by only about 10^-11 here, so nearly all steps are skipped. The output
// is bounded by the value range instead: a rise from 0 to 1 holds at most 8192 changes of 1/8192,
// plus the two points.
TEST(AutomationCompile, AVeryLongSegmentCostsOnlyTheValuesItKeeps) {
    // 10^9 beats: a walk over every step would take 9 * 10^10 of them.
    const double length = 1e9;
    const auto events =
        compile(with_clip(automation(target("voice", "gain"), 0.0, length, {point(0.0, 0.0), point(length, 1.0)})));
    // The lower bound rules out a compiler that stays fast by leaving out steps it should keep.
    ASSERT_GT(events.size(), 8000u);
    EXPECT_LE(events.size(), 8192u + 2);
    EXPECT_EQ(events.back().sample, kTwoBeatsPerSecond.beats_to_samples(48000, length));
    // The last event is left out, since the end point is kept however small its change. The factor
    // 0.999 allows for rounding: two floats just below 1 can put the difference off by about 6e-8,
    // or 0.05 percent of 1/8192.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_GE(events[i].value - events[i - 1].value, static_cast<float>(1.0 / 8192.0) * 0.999F);
    }
}

} // namespace
