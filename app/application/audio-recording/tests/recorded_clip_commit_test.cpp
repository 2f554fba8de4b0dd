/*
 * Checks how a recorded take becomes a clip on the timeline: the latency shift moves it, the punch
 * range and the project's start trim it, and whatever is trimmed at the head turns into a source
 * offset. take_at builds a finished take, build_recorded_clip_commit turns it into a commit, and
 * the tests compare beats within a tolerance and samples exactly. An empty result means nothing of
 * the take was left to place. Tempo stays at 120 bpm throughout, so 24000 frames make one beat.
 */
#include "korvanel/audio_recording/recorded_clip_commit.hpp"

#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

namespace korvanel::audio_recording {
namespace {

RecordedTakeFile take_at(double beats, std::uint64_t frames, std::string path = "recordings/rec-42-track_1.wav") {
    RecordedTakeFile take;
    take.track_id = "track-1";
    take.relative_path = std::move(path);
    // Reads the member, since the parameter was moved from on the line before.
    take.path = "/data/audio/" + take.relative_path;
    take.start_beats = beats;
    take.frames = frames;
    take.sample_rate = 48'000;
    take.channel_count = 2;
    return take;
}

struct Case {
    const char* name;
    double take_beat;
    std::uint64_t frames;
    std::int64_t shift;
    PunchRange punch;
    double start;
    double length;
    std::int64_t offset;
};

TEST(RecordedClipCommit, PlacesTheTakeAfterLatencyAndPunch) {
    const auto tempo = daw::transport::TempoMap::constant(120.0);
    // 120 bpm: a beat is 0.5 s, 24000 samples.
    const Case cases[] = {
        {"shifted earlier", 4.0, 48'000, 4'800, {}, 3.8, 2.0, 0},
        {"shifted before zero", 0.0, 48'000, 4'800, {}, 0.0, 1.8, 4'800},
        {"punched", 6.0, 8 * 24'000, 0, {8.0, 12.0}, 8.0, 4.0, 48'000},
        {"negative shift moves later", 4.0, 24'000, -2'400, {}, 4.1, 1.0, 0},
    };
    // The second case trims: 4800 samples are 0.2 beats, so the take would begin at -0.2; it
    // starts at 0 instead, skips 4800 samples and keeps 1.8 of its 2 beats. The punched take spans
    // beats 6 to 14, of which 8 to 12 remain, beginning 2 beats or 48000 samples in.
    for (const Case& c : cases) {
        const auto commit = build_recorded_clip_commit(take_at(c.take_beat, c.frames), c.shift, tempo, 48'000, c.punch);
        ASSERT_TRUE(commit) << c.name;
        EXPECT_NEAR(commit->clip.start_beat, c.start, 1e-9) << c.name;
        EXPECT_NEAR(commit->clip.length_beats, c.length, 1e-9) << c.name;
        EXPECT_EQ(commit->clip.source_offset_samples, c.offset) << c.name;
        // The full shift is reported even when the cut at zero absorbed it.
        EXPECT_EQ(commit->applied_shift_samples, c.shift) << c.name;
    }
}

TEST(RecordedClipCommit, ATakeTheEnginePlacedStartsAtItsCapturedSampleNotItsStartBeat) {
    const auto tempo = daw::transport::TempoMap::constant(120.0);
    // Start beat 4 is where the transport stood; the first frame was captured at sample 48000, beat 2.
    const auto placed = build_recorded_clip_commit(take_at(4.0, 48'000), 4'800, tempo, 48'000, {}, 48'000);
    ASSERT_TRUE(placed);
    // Beat 2 less the 0.2 beats of shift; the start beat of 4 plays no part.
    EXPECT_NEAR(placed->clip.start_beat, 1.8, 1e-9);
    EXPECT_EQ(placed->clip.source_offset_samples, 0);
    // Captured ahead of the transport's start at 0: the head before 0 is skipped.
    const auto early = build_recorded_clip_commit(take_at(0.0, 48'000), 0, tempo, 48'000, {}, -256);
    ASSERT_TRUE(early);
    EXPECT_NEAR(early->clip.start_beat, 0.0, 1e-9);
    EXPECT_EQ(early->clip.source_offset_samples, 256);
}

TEST(RecordedClipCommit, WritesTheClipRecordAndItsIdFromTheFileName) {
    const auto tempo = daw::transport::TempoMap::constant(120.0);
    RecordedTakeFile take = take_at(2.0, 24'000);
    take.truncated = true;
    const auto commit = build_recorded_clip_commit(take, 0, tempo, 48'000, {});
    ASSERT_TRUE(commit);
    project::AudioClip clip;
    clip.id = "clip-rec-42-track_1";
    clip.start_beat = 2.0;
    clip.length_beats = 1.0;
    clip.audio_file = {"app", "recordings/rec-42-track_1.wav", std::nullopt};
    clip.fade_in_samples = 0;
    clip.fade_out_samples = 0;
    clip.name = "Recording";
    EXPECT_EQ(daw::core::json::to_compact_json(*commit),
              daw::core::json::to_compact_json(
                  engine_event::RecordedClipCommit{"track-1", clip, 0, {48'000, 2, 24'000, true}}));

    // Both .wav endings go from the id, not just the last.
    const auto doubled = build_recorded_clip_commit(take_at(0, 10, "recordings/take.wav.wav"), 0, tempo, 48'000, {});
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->clip.id, "clip-take");
}

TEST(RecordedClipCommit, NothingRemainsOfATakeOutsideThePunchOrWithoutLength) {
    const auto tempo = daw::transport::TempoMap::constant(120.0);
    // At two beats long, this take and the next cover 2 to 4 and 14 to 16, on either side of the
    // punch.
    EXPECT_FALSE(build_recorded_clip_commit(take_at(2.0, 48'000), 0, tempo, 48'000, {8.0, 12.0}));
    EXPECT_FALSE(build_recorded_clip_commit(take_at(14.0, 48'000), 0, tempo, 48'000, {8.0, 12.0}));
    EXPECT_FALSE(build_recorded_clip_commit(take_at(2.0, 0), 0, tempo, 48'000, {}));
    // Moved wholly before the start of the project.
    EXPECT_FALSE(build_recorded_clip_commit(take_at(0.0, 2'400), 4'800, tempo, 48'000, {}));
}

} // namespace
} // namespace korvanel::audio_recording
