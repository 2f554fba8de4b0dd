// Where a written take lands as a clip: the latency shift moves it earlier,
// beat 0 and the punch range trim its head (the file offset skips what was
// cut), and a take outside the punch range gives no clip.

#include "korvanel/playback/recording_commit.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::playback {
namespace {

// Rate of both the takes and the context. At the fixed 120 bpm one beat lasts half a second, so
// 24,000 samples; the expected numbers below follow from that.
constexpr std::uint32_t kTakeRate = 48'000;

// Turns a length in beats into a frame count: 4 beats are 2 seconds, so 96,000 frames. A fraction
// of a frame is dropped.
RecordedTake take_at(double start_beat, double length_beats, std::string path = "recordings/rec-42-track_1.wav") {
    // 120 bpm: two beats a second.
    const auto frames = static_cast<std::uint64_t>(length_beats / 2.0 * kTakeRate);
    return {"track-1", std::move(path), start_beat, {kTakeRate, 2, frames, false}, std::nullopt};
}

RecordingCommitContext context(std::int64_t shift) {
    return {daw::transport::TempoMap::constant(120.0), shift, kTakeRate};
}

struct Placement {
    const char* name;
    RecordedTake take;
    std::int64_t shift;
    RecordingPunch punch;
    double start_beat;
    double length_beats;
    std::int64_t offset_samples;
};

TEST(RecordingCommit, TheShiftAndThePunchRangePlaceAndTrimTheTake) {
    // The second case starts at beat -0.2 after the shift, so 0.2 beats are cut and the file skips
    // 4,800 samples. In the third, the take spans beats 6 to 14 and loses 2 beats at the head: one
    // second, 48,000 samples. What is cut at the tail leaves the offset alone.
    const std::vector<Placement> cases{
        {"a positive shift moves the take earlier", take_at(4.0, 4.0), 4'800, {}, 3.8, 4.0, 0},
        {"cut at beat 0, the file skips the shift", take_at(0.0, 4.0), 4'800, {}, 0.0, 3.8, 4'800},
        {"the punch range trims both ends", take_at(6.0, 8.0), 0, {8.0, 12.0}, 8.0, 4.0, 48'000},
        {"a negative shift moves the take later", take_at(2.0, 2.0), -2'400, {}, 2.1, 2.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commit = build_recorded_clip_commit(c.take, context(c.shift), c.punch);
        ASSERT_TRUE(commit.has_value());
        EXPECT_NEAR(commit->clip.start_beat, c.start_beat, 1e-9);
        EXPECT_NEAR(commit->clip.length_beats, c.length_beats, 1e-9);
        EXPECT_EQ(commit->clip.source_offset_samples, c.offset_samples);
        // The whole shift is reported, also when part of it became a head trim.
        EXPECT_EQ(commit->applied_shift_samples, c.shift);
    }
}

TEST(RecordingCommit, ATakeOutsideThePunchRangeOrWithoutLengthGivesNoClip) {
    EXPECT_FALSE(build_recorded_clip_commit(take_at(2.0, 4.0), context(0), {8.0, std::nullopt}));
    // The punch end is exclusive: a take starting exactly on it has nothing inside the range.
    EXPECT_FALSE(build_recorded_clip_commit(take_at(10.0, 4.0), context(0), {std::nullopt, 10.0}));
    EXPECT_FALSE(build_recorded_clip_commit(take_at(4.0, 0.0), context(0), {}));
    // One beat is 24,000 samples, so the shifted take ends exactly at beat 0.
    EXPECT_FALSE(build_recorded_clip_commit(take_at(0.0, 1.0), context(24'000), {})) << "shifted wholly before 0";
}

TEST(RecordingCommit, TheClipIsNamedAfterTheFileAndRefersToItInTheAppFolder) {
    const auto commit = build_recorded_clip_commit(take_at(0.0, 1.0), context(0), {});
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(commit->track_id, "track-1");
    EXPECT_EQ(commit->clip.id, "clip-rec-42-track_1");
    EXPECT_EQ(commit->clip.audio_file, (project::AudioFileRef{"app", "recordings/rec-42-track_1.wav", std::nullopt}));
    EXPECT_EQ(commit->clip.name, "Recording");
    EXPECT_EQ(commit->clip.gain_db, 0.0F);
    EXPECT_EQ(commit->clip.fade_in_samples, 0u);
    EXPECT_EQ(commit->clip.fade_out_samples, 0u);
    EXPECT_EQ(commit->recording, (engine_event::RecordedTakeMeta{kTakeRate, 2, 24'000, false}));

    // Both ".wav" endings come off the id, not just the last one.
    const auto doubled = build_recorded_clip_commit(take_at(0.0, 1.0, "recordings/take.wav.wav"), context(0), {});
    ASSERT_TRUE(doubled.has_value());
    EXPECT_EQ(doubled->clip.id, "clip-take");
}

TEST(RecordingCommit, AZeroRateCountsAsOneAndAHugeOffsetSaturates) {
    RecordingCommitContext no_rate = context(0);
    no_rate.sample_rate = 0;
    RecordedTake take = take_at(0.0, 4.0);
    take.recording.sample_rate = 0;
    take.recording.frames = 4; // four seconds at a rate of 1
    const auto commit = build_recorded_clip_commit(take, no_rate, {});
    ASSERT_TRUE(commit.has_value());
    EXPECT_NEAR(commit->clip.length_beats, 8.0, 1e-9);

    RecordingCommitContext fast = context(0);
    fast.sample_rate = std::numeric_limits<std::uint32_t>::max();
    RecordedTake long_take = take_at(0.0, 1e12);
    // The cut of 1e11 beats is 5e10 seconds; at the context's rate of about 4.29e9 that is some
    // 2.1e20 samples, beyond the 64-bit signed range. At the take's own 48,000 it would still fit.
    const auto punched = build_recorded_clip_commit(long_take, fast, {1e11, std::nullopt});
    ASSERT_TRUE(punched.has_value());
    EXPECT_EQ(punched->clip.source_offset_samples, std::numeric_limits<std::int64_t>::max());
}

} // namespace
} // namespace korvanel::playback
