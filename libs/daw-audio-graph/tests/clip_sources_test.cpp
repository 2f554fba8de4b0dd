#include <limits>

#include <gtest/gtest.h>

#include "daw/audio_graph/mapped_pcm_source.hpp"
#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "daw/testing/allocation_trap.hpp"
#include "daw/audio_graph/testing/fake_time_stretcher.hpp"

namespace daw::audio_graph {
namespace {

using testing::FakeTimeStretcher;
using testing::StretcherLog;

// Frame i holds (i, -i), so every output sample names the source frame it came from.
SharedPcm time_coded(std::size_t frames) {
    auto pcm = std::make_shared<std::vector<float>>(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        (*pcm)[2 * i] = float(i);
        (*pcm)[2 * i + 1] = -float(i);
    }
    return pcm;
}

std::vector<float> lefts(const std::vector<float>& block) {
    std::vector<float> out;
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) out.push_back(block[i]);
    return out;
}

// ---- TimelinePcmSource -----------------------------------------------------

TEST(TimelinePcmSource, AddsTheClipFramesWhereTheClipLies) {
    SourceGainShape shape;
    shape.gain = 2.0f;
    TimelinePcmSource source(shape, "clip", time_coded(100), 100, 110, 5);
    std::vector<float> block(2 * 8 + 1, 1.0f); // an odd trailing sample is never touched
    DAW_EXPECT_NO_ALLOCATION(source.render(96, 44100, block));
    EXPECT_EQ(lefts(block), (std::vector<float>{1, 1, 1, 1, 11, 13, 15, 17}));
    EXPECT_EQ(block[9], 1.0f - 2 * 5);
    EXPECT_EQ(block[16], 1.0f);

    // The clip's end and the end of the source audio both stop it.
    std::vector<float> tail(2 * 8, 0.0f);
    source.render(106, 44100, tail);
    EXPECT_EQ(lefts(tail), (std::vector<float>{22, 24, 26, 28, 0, 0, 0, 0}));
    TimelinePcmSource short_audio(shape, "short", time_coded(8), 0, 100, 5);
    std::vector<float> cut(2 * 6, 0.0f);
    short_audio.render(0, 44100, cut);
    EXPECT_EQ(lefts(cut), (std::vector<float>{10, 12, 14, 0, 0, 0}));
    EXPECT_EQ(source.debug_label(), "clip");
    EXPECT_TRUE(source.transport_gated());
}

// A negative offset starts the audio |offset| frames into the clip, at build
// time and after a placement change. Frame i of this audio holds i + 1, so
// silence is told apart from its first frame.
TEST(TimelinePcmSource, ANegativeOffsetStartsTheAudioInsideTheClip) {
    auto counted = std::make_shared<std::vector<float>>(2 * 100);
    for (std::size_t i = 0; i < 100; ++i) (*counted)[2 * i] = (*counted)[2 * i + 1] = float(i + 1);
    constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t offset;
        std::uint64_t window_start;
        std::vector<float> lefts;
    };
    const Case cases[] = {
        {-3, 98, {0, 0, 0, 0, 0, 1, 2, 3}},  // clip frames 0..2 silent, then audio frames 0, 1, 2
        {-3, 104, {2, 3, 4, 5, 6, 7, 0, 0}}, // a block past the gap; the clip ends at 110
        {-8, 100, {0, 0, 0, 0, 0, 0, 0, 0}}, // the gap covers the whole block
        {-9, 103, {0, 0, 0, 0, 0, 0, 1, 0}}, // the audio starts on the clip's last frame
        {-10, 100, {0, 0, 0, 0, 0, 0, 0, 0}},
        {kLowest, 100, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        SCOPED_TRACE(c.window_start);
        TimelinePcmSource built({}, "clip", counted, 100, 110, c.offset);
        TimelinePcmSource moved({}, "clip", counted, 0, 5, 0);
        moved.set_placement(100, 110, c.offset);
        for (TimelinePcmSource* source : {&built, &moved}) {
            std::vector<float> block(2 * 8, 0.0f);
            DAW_EXPECT_NO_ALLOCATION(source->render(c.window_start, 48000, block));
            EXPECT_EQ(lefts(block), c.lefts);
        }
    }
}

TEST(TimelinePcmSource, AppliesFadesFromTheClipStart) {
    SourceGainShape shape;
    shape.fade_in_samples = 4;
    shape.fade_out_samples = 4;
    auto ones = std::make_shared<std::vector<float>>(2 * 100, 1.0f);
    TimelinePcmSource source(shape, "faded", ones, 50, 60, 0);
    std::vector<float> block(2 * 10, 0.0f);
    DAW_EXPECT_NO_ALLOCATION(source.render(50, 48000, block));
    EXPECT_EQ(lefts(block), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1, 1, 0.75f, 0.5f, 0.25f, 0}));
}

TEST(TimelinePcmSource, IsSilentOutsideItsClip) {
    const TimelinePcmSource source({}, "s", time_coded(10), 100, 200, 0);
    struct Case {
        std::uint64_t start, frames;
        bool silent;
    };
    const Case cases[] = {{0, 100, true},   {0, 101, false},  {150, 0, true},
                          {199, 1, false},  {200, 10, true},  {std::uint64_t(-5), 100, true}};
    for (const Case& c : cases) EXPECT_EQ(source.is_silent_for_window(c.start, c.frames), c.silent) << c.start;
}

// ---- MappedPcmSource -------------------------------------------------------

struct MappedFixture {
    StretcherLog log;
    std::optional<MappedPcmSource> source;

    MappedFixture(std::vector<SourceTimeSegment> segments, std::size_t latency, SourceGainShape shape = {},
                  std::size_t scratch_frames = 8192, std::size_t max_block = 8192, std::size_t output_latency = 0) {
        auto map = SourceTimeMap::create(std::move(segments));
        EXPECT_TRUE(map);
        source.emplace(std::move(*map),
                       ClipStretchRuntime(std::make_unique<FakeTimeStretcher>(log, latency, output_latency), max_block),
                       std::move(shape), std::vector<float>(2 * scratch_frames), "warped", time_coded(10000));
    }

    std::vector<float> render(std::uint64_t start, std::size_t frames) {
        std::vector<float> block(2 * frames, 0.0f);
        DAW_EXPECT_NO_ALLOCATION(source->render(start, 48000, block));
        return block;
    }
};

TEST(MappedPcmSource, StreamsOnWithoutResetAndReSeeksAfterAnyJump) {
    MappedFixture f({{0, 1000, 0.0, 1.0}}, 0);
    EXPECT_EQ(lefts(f.render(0, 4)), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(lefts(f.render(4, 4)), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(f.log.resets, 1u);
    EXPECT_EQ(f.source->continuity(), 8u);

    // One sample later than the last block ended: a jump.
    EXPECT_EQ(lefts(f.render(9, 4)), (std::vector<float>{9, 10, 11, 12}));
    EXPECT_EQ(f.log.resets, 2u);
    EXPECT_EQ(lefts(f.render(500, 2)), (std::vector<float>{500, 501}));
    EXPECT_EQ(f.log.resets, 3u);
}

// After a jump the stretcher is primed with the `latency` frames before the new
// position, at the segment's rate clamped to 0.25..4; the source frame is
// rounded half away from zero.
TEST(MappedPcmSource, PreRollsTheLookaheadBeforeTheNewPosition) {
    MappedFixture f({{100, 200, 10.5, 1.0}, {200, 300, 500.0, 9.0}}, 4);
    f.render(100, 2);
    EXPECT_EQ(f.log.prerolls, 1u);
    EXPECT_EQ(f.log.preroll_frames, 4u);
    EXPECT_EQ(f.log.preroll_first_left, 7.0f); // frame 11 - 4
    EXPECT_EQ(f.log.preroll_last_left, 10.0f);
    EXPECT_EQ(f.log.preroll_rate, 1.0);

    f.render(250, 2); // 500 + 9 x 50
    EXPECT_EQ(f.log.preroll_first_left, 946.0f);
    EXPECT_EQ(f.log.preroll_rate, 4.0);
    EXPECT_EQ(f.source->read_position(), 950 + 8); // 4 x 2 frames consumed at the clamped rate

    // Before the start of the audio the pre-roll reads silence.
    MappedFixture early({{0, 100, 0.0, 1.0}}, 4);
    early.render(0, 1);
    EXPECT_EQ(early.log.preroll_first_left, 0.0f);
    EXPECT_EQ(early.log.preroll_last_left, 0.0f);
}

// A stretcher whose output trails its input by 3 source frames is fed 3 frames
// ahead of the mapped frame, pre-roll included; this one has no real delay, so
// its output shows the frames it was fed.
TEST(MappedPcmSource, FeedsTheStretcherItsOutputLatencyAhead) {
    MappedFixture f({{100, 200, 10.5, 1.0}}, 4, {}, 8192, 8192, 3);
    EXPECT_EQ(lefts(f.render(100, 2)), (std::vector<float>{14, 15}));
    EXPECT_EQ(f.log.preroll_first_left, 10.0f);
    EXPECT_EQ(f.log.preroll_last_left, 13.0f);
    EXPECT_EQ(f.source->read_position(), 16);
}

// A window across a segment border is stretched as two chunks, each at its
// own segment's rate.
TEST(MappedPcmSource, RendersEachSegmentAtItsOwnRate) {
    MappedFixture f({{0, 10, 0.0, 1.0}, {10, 20, 10.0, 2.0}}, 0);
    const auto block = f.render(6, 8);
    ASSERT_EQ(f.log.process_calls, 2u);
    EXPECT_EQ(f.log.output_frames[0], 4u);
    EXPECT_EQ(f.log.input_frames[0], 4u);
    EXPECT_EQ(f.log.output_frames[1], 4u);
    EXPECT_EQ(f.log.input_frames[1], 8u);
    EXPECT_EQ(lefts(block), (std::vector<float>{6, 7, 8, 9, 10, 12, 14, 16}));
    EXPECT_EQ(f.log.resets, 1u) << "a segment border is no jump";
}

// The fraction of a frame is carried between streamed blocks (1.5 x 3 frames
// gives 4, 5, 4, 5) and dropped by a re-seek.
TEST(MappedPcmSource, CarriesTheFractionWhileStreamingAndDropsItOnSeek) {
    MappedFixture f({{0, 1000, 0.0, 1.5}}, 0);
    std::vector<std::int64_t> positions;
    for (std::uint64_t start = 0; start < 12; start += 3) {
        f.render(start, 3);
        positions.push_back(f.source->read_position());
    }
    EXPECT_EQ(positions, (std::vector<std::int64_t>{4, 9, 13, 18}));
    f.render(100, 3); // 150 + 4 (4.5 with the carry cleared)
    EXPECT_EQ(f.source->read_position(), 154);
}

TEST(MappedPcmSource, AddsNothingOutsideTheMapAndAppliesTheShape) {
    SourceGainShape shape;
    shape.gain = 0.5f;
    shape.fade_in_samples = 2;
    MappedFixture f({{100, 200, 0.0, 1.0}}, 0, shape);
    EXPECT_EQ(f.render(90, 10), std::vector<float>(20, 0.0f));
    EXPECT_EQ(f.render(200, 10), std::vector<float>(20, 0.0f));
    EXPECT_FALSE(f.source->continuity().has_value());
    EXPECT_EQ(f.log.process_calls, 0u);
    // Fade-in from the map start: 0, 0.5 of the gain, then the gain.
    EXPECT_EQ(lefts(f.render(98, 6)), (std::vector<float>{0, 0, 0 * 0.5f, 1 * 0.25f, 2 * 0.5f, 3 * 0.5f}));
    EXPECT_TRUE(f.source->is_silent_for_window(90, 10));
    EXPECT_FALSE(f.source->is_silent_for_window(90, 11));
    EXPECT_TRUE(f.source->is_silent_for_window(150, 0));
    EXPECT_TRUE(f.source->is_silent_for_window(200, 5));
}

// A block longer than the source's buffers must not be rendered past them: it
// is cleared and the source does nothing else.
TEST(MappedPcmSource, ClearsABlockLongerThanItsBuffers) {
    for (auto [scratch, max_block] : {std::pair<std::size_t, std::size_t>{64, 8192}, {8192, 64}}) {
        MappedFixture f({{0, 100000, 0.0, 1.0}}, 0, {}, scratch, max_block);
        std::vector<float> block(2 * 65, 3.0f);
        DAW_EXPECT_NO_ALLOCATION(f.source->render(0, 48000, block));
        EXPECT_EQ(block, std::vector<float>(2 * 65, 0.0f));
        EXPECT_EQ(f.log.process_calls, 0u);
        EXPECT_FALSE(f.source->continuity().has_value());
        EXPECT_EQ(lefts(f.render(0, 64)).back(), 63.0f) << "a block that fits still plays";
    }
}

} // namespace
} // namespace daw::audio_graph
