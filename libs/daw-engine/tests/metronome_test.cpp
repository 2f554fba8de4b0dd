#include "daw/engine/metronome.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace daw::engine {
namespace {

std::vector<float> render(Metronome& metronome, std::uint64_t start, std::size_t frames) {
    std::vector<float> out(frames * 2, 0.0f);
    DAW_EXPECT_NO_ALLOCATION(metronome.render(start, metronome.sample_rate(), out));
    return out;
}

bool silent(const std::vector<float>& block) {
    for (float s : block) {
        if (s != 0.0f) return false;
    }
    return true;
}

TEST(Metronome, ClickShapeHasAFiveMillisecondAttack) {
    const std::vector<float> click = generate_click(48'000, 1000.0f, 0.4f);
    ASSERT_EQ(click.size(), 4800u);
    EXPECT_EQ(click[0], 0.0f);
    for (std::size_t j = 0; j < 2400; ++j) ASSERT_EQ(click[2 * j], click[2 * j + 1]);
    // Frame 12 of 1000 Hz at 48 kHz is a quarter period: the tone is at its peak.
    EXPECT_NEAR(click[24], 1.0f * (12.0f / 240.0f) * 0.4f, 1e-6);
    EXPECT_NEAR(click[2 * 240 + 0], std::sin(240.0f / 48000.0f * 1000.0f * 6.2831855f) * 0.4f, 1e-6);
}

TEST(Metronome, BeatPeriodRoundsHalvesAwayFromZero) {
    EXPECT_EQ(metronome_beat_period(120.0f, 48'000), 24'000u);
    EXPECT_EQ(metronome_beat_period(120.0f, 44'101), 22'051u); // 22050.5
    EXPECT_EQ(metronome_beat_period(0.0f, 48'000), 0u);
    EXPECT_EQ(metronome_beat_period(-1.0f, 48'000), 0u);
    EXPECT_EQ(metronome_beat_period(NAN, 48'000), 0u);
    EXPECT_EQ(metronome_beat_period(120.0f, 0), 0u);
}

TEST(Metronome, DisabledOrPeriodZeroRendersNothing) {
    Metronome disabled(48'000);
    EXPECT_TRUE(silent(render(disabled, 0, 256)));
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
    EXPECT_EQ(first[20], accent[20]);
    const std::vector<float> second = render(metronome, 24'000, 64);
    EXPECT_EQ(second[20], normal[20]);
}

TEST(Metronome, AClickStartedBeforeTheBlockContinues) {
    auto clicks = std::make_shared<const std::vector<MetronomeClick>>(
        std::vector<MetronomeClick>{{1000, false}, {5000, true}});
    Metronome metronome(48'000, MetronomeSettings{.enabled = true, .clicks = clicks});
    const std::vector<float> normal = generate_click(48'000, 1000.0f, 0.4f);
    const std::vector<float> block = render(metronome, 1100, 16);
    for (std::size_t f = 0; f < 16; ++f) EXPECT_EQ(block[2 * f], normal[2 * (100 + f)]) << f;
    // The click list decides; no click sounds between the listed ones.
    EXPECT_TRUE(silent(render(metronome, 3500, 1000)));
}

TEST(Metronome, FixedPeriodClickTailCarriesIntoTheNextBeat) {
    // 2400-frame clicks with a 1000-frame period overlap: a block at 1100 hears
    // beat 1 from its start and the tail of beat 0.
    Metronome metronome(48'000, MetronomeSettings{.enabled = true, .beats_per_bar = 0, .bpm = 2880.0f});
    ASSERT_EQ(metronome.beat_period(), 1000u);
    const std::vector<float> normal = generate_click(48'000, 1000.0f, 0.4f);
    const std::vector<float> block = render(metronome, 1100, 4);
    EXPECT_FLOAT_EQ(block[0], normal[2 * 1100] + normal[2 * 100]);
}

} // namespace
} // namespace daw::engine
