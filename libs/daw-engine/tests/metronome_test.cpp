/*
 * Checks the synthesized click and the blocks a metronome renders from it. Each block is rendered
 * at an absolute frame position and compared with silence or with samples of a separately
 * generated click: 1500 Hz at 0.5 for an accent, 1000 Hz at 0.4 for a plain beat. Beats come
 * either from a fixed period, derived from tempo and sample rate, or from a click list in the
 * settings. As the position is passed with each call, a test can jump along the timeline without
 * rendering what lies between.
 */
#include "daw/engine/metronome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace daw::engine {
namespace {

// Takes a length in frames and returns two samples per frame. The buffer is allocated before the
// trap, so only the metronome's own work has to be free of allocations.
std::vector<float> render(Metronome& metronome, std::uint64_t start, std::size_t frames) {
    std::vector<float> out(frames * 2, 0.0f);
    DAW_EXPECT_NO_ALLOCATION(metronome.render(start, metronome.sample_rate(), out));
    return out;
}

// The comparison is exact, so even the faint first samples of a click's attack count as sound.
bool silent(const std::vector<float>& block) {
    for (float s : block) {
        if (s != 0.0f) return false;
    }
    return true;
}

TEST(Metronome, ClickShapeHasAFiveMillisecondAttack) {
    // 4800 samples are 2400 stereo frames, or 50 ms at 48 kHz.
    const std::vector<float> click = generate_click(48'000, 1000.0f, 0.4f);
    ASSERT_EQ(click.size(), 4800u);
    EXPECT_EQ(click[0], 0.0f);
    for (std::size_t j = 0; j < 2400; ++j) ASSERT_EQ(click[2 * j], click[2 * j + 1]);
    // Frame 12 of 1000 Hz at 48 kHz is a quarter period: the tone is at its peak.
    EXPECT_NEAR(click[24], 1.0f * (12.0f / 240.0f) * 0.4f, 1e-6);
    // Frame 240 is 5 ms in, where the attack reaches full gain and the factor 12/240 used above
    // has grown to 1. It is also five whole cycles of 1000 Hz, so the expected value lies near a
    // zero crossing.
    EXPECT_NEAR(click[2 * 240 + 0], std::sin(240.0f / 48000.0f * 1000.0f * 6.2831855f) * 0.4f, 1e-6);
}

TEST(Metronome, BeatPeriodRoundsHalvesAwayFromZero) {
    EXPECT_EQ(metronome_beat_period(120.0f, 48'000), 24'000u);
    // Rounding halves to even would give 22050 here, so this odd rate tells the two rounding rules
    // apart.
    EXPECT_EQ(metronome_beat_period(120.0f, 44'101), 22'051u); // 22050.5
    // A tempo of zero, below zero or NaN, or a sample rate of zero, gives the period 0, which
    // means that there are no beats.
    EXPECT_EQ(metronome_beat_period(0.0f, 48'000), 0u);
    EXPECT_EQ(metronome_beat_period(-1.0f, 48'000), 0u);
    EXPECT_EQ(metronome_beat_period(NAN, 48'000), 0u);
    EXPECT_EQ(metronome_beat_period(120.0f, 0), 0u);
}

TEST(Metronome, DisabledOrPeriodZeroRendersNothing) {
    Metronome disabled(48'000);
    EXPECT_TRUE(silent(render(disabled, 0, 256)));
    // The metronome is switched on here, so the silence comes from the zero period alone.
    Metronome zero_bpm(48'000, MetronomeSettings{.enabled = true, .bpm = 0.0f});
    EXPECT_EQ(zero_bpm.beat_period(), 0u);
    EXPECT_TRUE(silent(render(zero_bpm, 0, 256)));
}

TEST(Metronome, FixedPeriodAccentsTheFirstBeatOfEachBar) {
    Metronome metronome(48'000, MetronomeSettings{.enabled = true, .beats_per_bar = 4, .bpm = 120.0f});
    const std::vector<float> accent = generate_click(48'000, 1500.0f, 0.5f);
    const std::vector<float> normal = generate_click(48'000, 1000.0f, 0.4f);
    // Beat 0 (accented) sounds at frame 0; beat 1 (normal) at 24000.
    const std::vector<float> first = render(metronome, 0, 64);
    // Index 20 is the left sample of frame 10, where the accent is about 0.019 and the plain click
    // about 0.016. Index 0 could not tell them apart, as every click starts at zero.
    EXPECT_EQ(first[20], accent[20]);
    const std::vector<float> second = render(metronome, 24'000, 64);
    EXPECT_EQ(second[20], normal[20]);
}

// Which sound a beat gets: the accent only with the accent flag on, on the
// first beat of a bar (fixed period) or where the click list says so.
TEST(Metronome, TheAccentFollowsTheFlagAndTheBar) {
    const std::vector<float> accent = generate_click(48'000, 1500.0f, 0.5f);
    const std::vector<float> normal = generate_click(48'000, 1000.0f, 0.4f);
    auto listed = std::make_shared<const std::vector<MetronomeClick>>(
        std::vector<MetronomeClick>{{0, true}, {24'000, false}, {48'000, true}});
    struct Case {
        const char* name;
        MetronomeSettings settings;
        std::uint64_t beat_start;
        bool accented;
    };
    // With a period of 24000 frames, frame 72000 is beat 3, and 3 % 3 == 0 makes it a bar start. A
    // bar length of 0 has no first beat, so even beat 0 stays plain. For listed clicks the list's
    // own flag replaces the bar count, but the accent setting can still turn it off.
    const std::vector<Case> cases = {
        {"bar start", {.enabled = true, .beats_per_bar = 3}, 0, true},
        {"second beat", {.enabled = true, .beats_per_bar = 3}, 24'000, false},
        {"next bar start", {.enabled = true, .beats_per_bar = 3}, 72'000, true},
        {"accent off", {.enabled = true, .beats_per_bar = 3, .accent = false}, 72'000, false},
        {"no bar length", {.enabled = true, .beats_per_bar = 0}, 0, false},
        {"listed accent", {.enabled = true, .clicks = listed}, 48'000, true},
        {"listed plain", {.enabled = true, .clicks = listed}, 24'000, false},
        {"listed accent with the flag off", {.enabled = true, .accent = false, .clicks = listed}, 48'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Metronome metronome(48'000, c.settings);
        const std::vector<float> block = render(metronome, c.beat_start, 64);
        const std::vector<float>& expected = c.accented ? accent : normal;
        // The block's 128 samples fit well inside the click's 4800, so reading the same length
        // from the expected click stays in bounds.
        EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin()));
    }
}

TEST(Metronome, BlocksAtTheEndOfTheTimelineRenderWithoutOverflow) {
    constexpr std::uint64_t kLast = ~std::uint64_t{0};
    Metronome fixed(48'000, MetronomeSettings{.enabled = true});
    // The block's end, start + 64, would wrap past the largest 64-bit value. With a 24000-frame
    // period the last frame lies 15615 frames into its beat, long after the 2400-frame click has
    // ended, so the right answer is silence.
    EXPECT_TRUE(silent(render(fixed, kLast - 10, 64))) << "no beat starts in the last frames";
    auto clicks = std::make_shared<const std::vector<MetronomeClick>>(std::vector<MetronomeClick>{{kLast - 20, false}});
    Metronome listed(48'000, MetronomeSettings{.enabled = true, .clicks = clicks});
    const std::vector<float> block = render(listed, kLast - 30, 64);
    const std::vector<float> normal = generate_click(48'000, 1000.0f, 0.4f);
    // The click starts 10 frames into the block, so the first 20 samples must be zero.
    EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 20, [](float v) { return v == 0.0f; }));
    // Block frame 11 is frame 1 of the click. Frame 0 is zero in any case and would not show that
    // the click had started.
    EXPECT_EQ(block[2 * 11], normal[2 * 1]);
}

TEST(Metronome, AClickStartedBeforeTheBlockContinues) {
    // The first click sounds over frames 1000 to 3399 and the second starts at 5000, so the block
    // of 1000 frames at 3500 falls in the gap between them.
    auto clicks = std::make_shared<const std::vector<MetronomeClick>>(
        std::vector<MetronomeClick>{{1000, false}, {5000, true}});
    Metronome metronome(48'000, MetronomeSettings{.enabled = true, .clicks = clicks});
    const std::vector<float> normal = generate_click(48'000, 1000.0f, 0.4f);
    // No click starts inside this block. The renderer has to look back to the one at 1000 and
    // enter it at its frame 100.
    const std::vector<float> block = render(metronome, 1100, 16);
    for (std::size_t f = 0; f < 16; ++f) EXPECT_EQ(block[2 * f], normal[2 * (100 + f)]) << f;
    // The click list decides; no click sounds between the listed ones.
    EXPECT_TRUE(silent(render(metronome, 3500, 1000)));
}

TEST(Metronome, FixedPeriodClickTailCarriesIntoTheNextBeat) {
    // 2400-frame clicks with a 1000-frame period overlap: a block at 1100 hears
    // beat 1 from its start and the tail of beat 0.
    Metronome metronome(48'000, MetronomeSettings{.enabled = true, .beats_per_bar = 0, .bpm = 2880.0f});
    // 60 / 2880 of a second at 48 kHz is 1000 frames. The bar length of 0 keeps both overlapping
    // clicks plain, so one reference click serves for the sum below.
    ASSERT_EQ(metronome.beat_period(), 1000u);
    const std::vector<float> normal = generate_click(48'000, 1000.0f, 0.4f);
    const std::vector<float> block = render(metronome, 1100, 4);
    // At frame 1100 beat 0 is 1100 frames into its click and beat 1 is 100 frames in, and the two
    // are added. Beat 2 starts only at 2000, after the block.
    EXPECT_FLOAT_EQ(block[0], normal[2 * 1100] + normal[2 * 100]);
}

} // namespace
} // namespace daw::engine
