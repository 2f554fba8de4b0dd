/*
 * Compiles clip warps into piecewise linear maps from timeline samples to source frames and
 * compares the segments with positions worked out by hand. Two helpers build the warps, one
 * following a source tempo and one pinned by markers, and a third evaluates a map at a sample. The
 * tests go from a constant tempo over ramps and steps to markers, then to input that yields no map
 * and to breakpoints that nearly coincide.
 */
#include "korvanel/audio_clip/source_time_compiler.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace korvanel::audio_clip {
namespace {

using daw::audio_graph::SourceTimeMap;
using daw::audio_graph::SourceTimeSegment;
using daw::transport::TempoCurve;
using daw::transport::TempoMap;
using daw::transport::TempoPoint;
using project::AudioClipWarp;
using project::AudioWarpMarker;
using project::WarpMode;
using source_time_compiler::compile_source_time_map;

AudioClipWarp follow(std::optional<double> source_bpm) {
    AudioClipWarp warp;
    warp.mode = WarpMode::Follow;
    warp.source_bpm = source_bpm;
    return warp;
}

// Without a beat offset the markers stay on the beats they name.
AudioClipWarp markers(std::vector<AudioWarpMarker> list, std::optional<double> beat_offset = std::nullopt) {
    AudioClipWarp warp;
    warp.mode = WarpMode::Markers;
    warp.markers = std::move(list);
    warp.marker_beat_offset = beat_offset;
    return warp;
}

// The source frame the map plays at a timeline sample.
double source_at(const SourceTimeMap& map, std::uint64_t sample) {
    // Inside a segment the source moves linearly. The subtraction is unsigned, so it relies on the
    // segment found starting at or before the sample.
    const SourceTimeSegment& segment = map.segment_for(sample);
    return segment.source_start + segment.rate * double(sample - segment.timeline_start);
}

TEST(SourceTimeCompiler, FollowPlaysTheSourceTempoAgainstTheProjectTempo) {
    struct Case {
        double source_bpm;
        double project_bpm;
        double rate;
    };
    // The rate is the project tempo over the source tempo: a 60 BPM source in a 120 BPM project
    // has to play twice as fast, 120 / 60 = 2.
    const Case cases[] = {{120, 120, 1.0}, {60, 120, 2.0}, {140, 70, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_bpm);
        const TempoMap tempo = TempoMap::constant(c.project_bpm);
        // The clip starts at beat 4 and lasts 8 beats, so it ends at beat 12. The 44.1 kHz source
        // rate leaves the expected rates alone, because a followed tempo is a ratio and the source
        // offset counts decoded samples.
        const auto map = compile_source_time_map(follow(c.source_bpm), 4.0, 8.0, 300, 48000, 44100, tempo);
        ASSERT_TRUE(map);
        ASSERT_EQ(map->segments().size(), 1u);
        const SourceTimeSegment& only = map->segments()[0];
        EXPECT_EQ(only.timeline_start, tempo.beats_to_samples(48000, 4.0));
        EXPECT_EQ(only.timeline_end, tempo.beats_to_samples(48000, 12.0));
        EXPECT_DOUBLE_EQ(only.rate, c.rate);
        // The source offset plays at the clip start, corrected for the rounding of its sample.
        EXPECT_NEAR(only.source_start, 300.0, 0.5 * c.rate);
    }
}

// Along a ramp the map follows the tempo in steps of at most a quarter beat;
// a step change starts a segment exactly at its beat.
TEST(SourceTimeCompiler, TempoChangesCutTheClipIntoSegments) {
    // The tempo holds 100 up to beat 2, climbs to 140 at beat 4 and holds again. The clip below
    // covers beats 1 to 5, so it has one flat beat on each side of the ramp.
    const TempoPoint ramp_points[] = {{0, 100, TempoCurve::Step}, {2, 100, TempoCurve::Linear}, {4, 140, TempoCurve::Step}};
    const TempoMap ramp = TempoMap::from_points(ramp_points, 100);
    const auto ramped = compile_source_time_map(follow(100), 1.0, 4.0, 0, 48000, 48000, ramp);
    ASSERT_TRUE(ramped);
    EXPECT_EQ(ramped->segments().size(), 1u + 8u + 1u); // before, eight quarter beats along the ramp, after
    // No segment may be longer than the flat beat at either end. The margin allows for boundaries
    // rounded to whole samples.
    for (const SourceTimeSegment& segment : ramped->segments()) {
        const double beats = ramp.samples_to_beats(segment.timeline_end, 48000) -
                             ramp.samples_to_beats(segment.timeline_start, 48000);
        EXPECT_LE(beats, 1.0 + 1e-6);
    }
    // Leaves out the first and last segments, which lie on the flat parts and are a whole beat
    // long.
    for (std::size_t i = 1; i + 1 < ramped->segments().size(); ++i) {
        const SourceTimeSegment& segment = ramped->segments()[i];
        const double beats = ramp.samples_to_beats(segment.timeline_end, 48000) -
                             ramp.samples_to_beats(segment.timeline_start, 48000);
        EXPECT_NEAR(beats, 0.25, 1e-4) << "segment " << i;
        EXPECT_GT(segment.rate, ramped->segments()[i - 1].rate) << "the source speeds up with the tempo";
    }

    // The clip covers beats 1 to 5 and the tempo drops at beat 3. A 120 BPM source then plays at
    // 90 / 120 = 0.75.
    const TempoPoint step_points[] = {{0, 120, TempoCurve::Step}, {3, 90, TempoCurve::Step}};
    const TempoMap step = TempoMap::from_points(step_points, 120);
    const auto stepped = compile_source_time_map(follow(120), 1.0, 4.0, 0, 48000, 48000, step);
    ASSERT_TRUE(stepped);
    ASSERT_EQ(stepped->segments().size(), 2u);
    EXPECT_EQ(stepped->segments()[1].timeline_start, step.beats_to_samples(48000, 3.0));
    EXPECT_DOUBLE_EQ(stepped->segments()[0].rate, 1.0);
    EXPECT_DOUBLE_EQ(stepped->segments()[1].rate, 0.75);
}

// Markers count frames of the file; at 44.1 kHz decoded to 48 kHz, frame
// 44,100 of the file is frame 48,000 of the samples. Beyond the last marker
// the last interval goes on.
TEST(SourceTimeCompiler, MarkersPinFileFramesToBeats) {
    const TempoMap tempo = TempoMap::constant(120);
    // At 120 BPM a beat is 24,000 samples, so marker b at beat 2 sits on sample 48,000 and the
    // rate is 1. The source offset of 777 must leave no trace in the positions below.
    const auto map = compile_source_time_map(markers({{"a", 0, 0.0}, {"b", 44100, 2.0}}), 0.0, 4.0, 777, 48000,
                                             44100, tempo);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->segments().size(), 2u);
    EXPECT_NEAR(source_at(*map, tempo.beats_to_samples(48000, 2.0)), 48000.0, 1e-6);
    // Beat 4 is sample 96,000, the exclusive end of the clip, so the last sample that plays is the
    // one before it.
    EXPECT_NEAR(source_at(*map, tempo.beats_to_samples(48000, 4.0) - 1), 96000.0 - 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(map->segments()[1].rate, map->segments()[0].rate);

    // The marker beat offset moves every marker; the source offset plays no part.
    const auto shifted = compile_source_time_map(markers({{"a", 0, 0.0}, {"b", 44100, 2.0}}, 1.0), 0.0, 4.0, 0,
                                                 48000, 44100, tempo);
    ASSERT_TRUE(shifted);
    EXPECT_NEAR(source_at(*shifted, tempo.beats_to_samples(48000, 3.0)), 48000.0, 1e-6);
    // Marker a now lies at beat 1, which is 24,000 samples into the clip. At rate 1 the clip start
    // therefore falls 24,000 frames before the start of the file, and the map keeps that negative
    // position.
    EXPECT_NEAR(source_at(*shifted, 0), -24000.0, 1e-6) << "extended back before the first marker";
}

TEST(SourceTimeCompiler, GivesNoMapForWhatItCannotMap) {
    const TempoMap tempo = TempoMap::constant(120);
    // Keeps a usable source tempo, so the mode alone is what rules this warp out.
    AudioClipWarp off = follow(120);
    off.mode = WarpMode::Off;
    struct Case {
        const char* what;
        AudioClipWarp warp;
        double length;
        std::uint32_t rate;
        std::uint32_t source_rate;
    };
    // Each row spoils one input and leaves the others usable. In the last one, 1e-6 beats at 120
    // BPM are 0.024 samples, so start and end fall on the same sample.
    const Case cases[] = {
        {"warp off", off, 4.0, 48000, 48000},
        {"follow without a source tempo", follow(std::nullopt), 4.0, 48000, 48000},
        {"follow at a negative tempo", follow(-120), 4.0, 48000, 48000},
        {"follow at an infinite tempo", follow(INFINITY), 4.0, 48000, 48000},
        {"one marker", markers({{"a", 0, 0.0}}), 4.0, 48000, 48000},
        {"no marker list", markers({}), 4.0, 48000, 48000},
        {"two markers on one beat", markers({{"a", 0, 1.0}, {"b", 100, 1.0}}), 4.0, 48000, 48000},
        {"markers running backwards", markers({{"a", 1000, 0.0}, {"b", 0, 2.0}}), 4.0, 48000, 48000},
        {"length 0", follow(120), 0.0, 48000, 48000},
        {"negative length", follow(120), -1.0, 48000, 48000},
        {"length NaN", follow(120), NAN, 48000, 48000},
        {"rate 0", follow(120), 4.0, 0, 48000},
        {"source rate 0", follow(120), 4.0, 48000, 0},
        {"shorter than one sample", follow(120), 1e-6, 48000, 48000},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(compile_source_time_map(c.warp, 0.0, c.length, 0, c.rate, c.source_rate, tempo)) << c.what;
    }
}

// A marker and a tempo change 1e-10 beats apart make one breakpoint, not a
// segment of no length.
TEST(SourceTimeCompiler, BreakpointsCloserThanANanobeatCollapse) {
    const TempoPoint points[] = {{0, 120, TempoCurve::Step}, {2.0 + 1e-10, 60, TempoCurve::Step}};
    const TempoMap tempo = TempoMap::from_points(points, 120);
    // The clip covers beats 0 to 4, with breakpoints at beat 2 and just after it. Kept apart they
    // would be about 0.0000024 samples from each other; merged they leave two segments, 0 to 2 and
    // 2 to 4.
    const auto map = compile_source_time_map(markers({{"a", 0, 0.0}, {"b", 48000, 2.0}, {"c", 96000, 4.0}}), 0.0,
                                             4.0, 0, 48000, 48000, tempo);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->segments().size(), 2u);
}

} // namespace
} // namespace korvanel::audio_clip
