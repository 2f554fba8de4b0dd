/*
 * Checks the two steps of looping by sample: turning a loop given in beats into a start and end
 * sample, and moving a play position through that loop. The first step needs a tempo map and a
 * sample rate, and gives no loop when the range is empty, reversed or too short. The second takes
 * that optional result as it is, so a missing loop simply means playing straight on.
 */
#include "daw/transport/loop_samples.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace daw::transport {
namespace {

TEST(LoopSamples, ALoopIsTheSamplesOfItsBeatsAndNeedsTheShortestLoopsFramesAtLeast) {
    const TempoMap map = TempoMap::constant(120.0);
    // At 120 bpm and 48000 Hz a beat lasts half a second, or 24000 samples, so beats 1 to 2.5
    // become samples 24000 to 60000.
    EXPECT_EQ(loop_samples(map, 48000, 1.0, 2.5), (LoopSamples{24000, 60000}));
    EXPECT_EQ(loop_samples(map, 48000, 2.0, 2.0), std::nullopt);
    EXPECT_EQ(loop_samples(map, 48000, 3.0, 2.0), std::nullopt);
    EXPECT_EQ(loop_samples(map, 48000, 1.0, 1.0 + 1e-9), std::nullopt) << "shorter than a sample";
    // One beat is 24000 samples: 64 of them are 1/375 beat.
    EXPECT_EQ(loop_samples(map, 48000, 1.0, 1.0 + 64.0 / 24000.0), (LoopSamples{24000, 24064}));
    EXPECT_EQ(loop_samples(map, 48000, 1.0, 1.0 + 63.0 / 24000.0), std::nullopt) << "63 frames";
    EXPECT_EQ(loop_samples(map, 48000, 1.0, 1.0 + 2.4 / 24000.0), std::nullopt) << "2.4 frames";
    // The shortest loop the commands take is longer than that at the fastest tempo they take.
    EXPECT_NE(loop_samples(TempoMap::constant(960.0), 16'400, 0.0, kShortestLoopBeats), std::nullopt);
    // At 1e6 bpm a beat is only 2.88 samples long.
    EXPECT_EQ(loop_samples(TempoMap::constant(1e6), 48000, 0.0, kShortestLoopBeats), std::nullopt)
        << "a tempo map far faster than the commands take";
    EXPECT_EQ(loop_samples(map, 0, 1.0, 2.0), std::nullopt);
}

TEST(LoopSamples, PlayingThroughTheLoopWrapsWhereItReachesTheEndFromBefore) {
    const std::optional<LoopSamples> loop = LoopSamples{1000, 2000};
    struct Case {
        const char* name;
        std::uint64_t position;
        std::uint64_t frames;
        std::optional<LoopSamples> loop;
        LoopedMove expected;
    };
    // Each expected pair is the new position and the number of wraps. For several passes, 1900 +
    // 2350 = 4250, and taking off the loop length of 1000 three times gives 1250. The end sample
    // is outside the loop: landing on 2000 wraps to 1000, but starting at 2000 runs on.
    const std::vector<Case> cases = {
        {"before the end", 1500, 499, loop, {1999, 0}},
        {"onto the end", 1500, 500, loop, {1000, 1}},
        {"past the end", 1900, 300, loop, {1200, 1}},
        {"several passes", 1900, 2350, loop, {1250, 3}},
        {"from before the loop start", 0, 2100, loop, {1100, 1}},
        {"from the loop end on", 2000, 300, loop, {2300, 0}},
        {"from past the loop end", 2500, 300, loop, {2800, 0}},
        {"without a loop", 1900, 300, std::nullopt, {2200, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play_through_loop(c.position, c.frames, c.loop), c.expected);
    }
}

} // namespace
} // namespace daw::transport
