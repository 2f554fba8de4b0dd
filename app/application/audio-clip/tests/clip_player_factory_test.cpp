#include "korvanel/audio_clip/clip_player_factory.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "daw/audio_graph/mapped_pcm_source.hpp"
#include "daw/audio_graph/testing/fake_time_stretcher.hpp"
#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "daw/testing/allocation_trap.hpp"
#include "korvanel/audio_files/rubber_band_time_stretcher.hpp"

namespace korvanel::audio_clip {
namespace {

using clip_player_factory::build_clip_player;
using clip_player_factory::ClipPlayerSpec;
using clip_player_factory::TimeStretcherFactory;
using daw::audio_graph::MappedPcmSource;
using daw::audio_graph::TimelinePcmSource;
using daw::audio_graph::testing::FakeTimeStretcher;
using daw::audio_graph::testing::StretcherLog;
using daw::transport::TempoMap;

constexpr std::uint32_t kRate = 48000;

// Frame i of the audio holds i + 1 on both sides: silence is told apart from
// the first frame and every output frame names its source frame.
daw::audio_graph::SharedPcm counted(std::size_t frames) {
    auto pcm = std::make_shared<std::vector<float>>(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) (*pcm)[2 * i] = (*pcm)[2 * i + 1] = float(i + 1);
    return pcm;
}

daw::audio_graph::SharedPcm ones(std::size_t frames) {
    return std::make_shared<std::vector<float>>(2 * frames, 1.0f);
}

std::vector<float> lefts(daw::audio_api::AudioSource& source, std::uint64_t start, std::size_t frames) {
    std::vector<float> block(2 * frames, 0.0f);
    DAW_EXPECT_NO_ALLOCATION(source.render(start, kRate, block));
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) out.push_back(block[2 * i]);
    return out;
}

// Records what the factory asks for and hands out the deterministic stretcher.
struct RecordingStretchers {
    std::vector<std::pair<std::uint32_t, bool>> calls;
    StretcherLog log;

    TimeStretcherFactory factory() {
        return [this](std::uint32_t rate, bool offline) {
            calls.emplace_back(rate, offline);
            return std::make_unique<FakeTimeStretcher>(log, 0);
        };
    }
};

ClipPlayerSpec spec_at(std::uint64_t start_sample, std::uint64_t length_samples, daw::audio_graph::SharedPcm pcm) {
    ClipPlayerSpec spec;
    spec.label = "clip-1";
    spec.samples = std::move(pcm);
    spec.start_beat = double(start_sample) / 24000.0;
    spec.length_beats = double(length_samples) / 24000.0;
    spec.start_sample = start_sample;
    spec.length_samples = length_samples;
    spec.source_sample_rate = kRate;
    spec.sample_rate = kRate;
    return spec;
}

const TempoMap kTempo = TempoMap::constant(120); // 24,000 samples per beat

TEST(ClipPlayerFactory, ClipGainIsExactAtZeroAndSilentAtMinusInfinity) {
    struct Case {
        float gain_db;
        float linear;
    };
    const Case cases[] = {{0.0f, 1.0f}, {1e-8f, 1.0f}, {-6.0f, 0.501187f}, {6.0f, 1.995262f}, {-INFINITY, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain_db);
        EXPECT_NEAR(clip_player_factory::linear_clip_gain(c.gain_db), c.linear, 1e-6f);
        ClipPlayerSpec spec = spec_at(0, 100, ones(100));
        spec.gain_db = c.gain_db;
        auto player = build_clip_player(std::move(spec), kTempo, false);
        EXPECT_NEAR(lefts(*player, 10, 1)[0], c.linear, 1e-6f);
    }
    EXPECT_EQ(clip_player_factory::linear_clip_gain(0.0f), 1.0f);
}

// An unwarped clip plays at its own speed with fades no longer than the clip;
// its end saturates instead of wrapping.
TEST(ClipPlayerFactory, UnwarpedClipsPlayOnTheTimelineWithClampedFades) {
    ClipPlayerSpec spec = spec_at(1000, 100, ones(1000));
    spec.fade_in_samples = 1000;
    spec.fade_out_samples = 400;
    RecordingStretchers stretchers;
    auto player = build_clip_player(std::move(spec), kTempo, false, stretchers.factory());
    ASSERT_NE(dynamic_cast<TimelinePcmSource*>(player->as_any_mut()), nullptr);
    EXPECT_TRUE(stretchers.calls.empty()) << "no stretcher for an unwarped clip";
    EXPECT_EQ(player->debug_label(), "clip-1");
    // Linear fades over 100 frames: 0.5 in at frame 50, 0.49 out at frame 50.
    const auto at50 = lefts(*player, 1050, 1)[0];
    EXPECT_NEAR(at50, 0.5f * 0.49f, 1e-6f);

    ClipPlayerSpec far = spec_at(std::numeric_limits<std::uint64_t>::max() - 10, 100, ones(1000));
    auto late = build_clip_player(std::move(far), kTempo, false);
    EXPECT_FALSE(late->is_silent_for_window(std::numeric_limits<std::uint64_t>::max() - 1, 1));
}

TEST(ClipPlayerFactory, ANegativeSourceOffsetStartsTheFileInsideTheClip) {
    ClipPlayerSpec spec = spec_at(5000, 1000, counted(1000));
    spec.source_offset = -100;
    auto player = build_clip_player(std::move(spec), kTempo, false);
    EXPECT_EQ(lefts(*player, 5098, 4), (std::vector<float>{0, 0, 1, 2}));
}

// A warp that maps plays through the stretcher over the map's span, placed by
// the map, with fades no longer than that span; one that does not map plays
// unwarped.
TEST(ClipPlayerFactory, WarpedClipsPlayThroughTheMapAndTheStretcher) {
    project::AudioClipWarp warp;
    warp.mode = project::WarpMode::Follow;
    warp.source_bpm = 60.0; // two seconds of source per project second at 120 bpm
    ClipPlayerSpec spec = spec_at(24000, 3000, counted(20000));
    spec.warp = &warp;
    spec.source_offset = 100;
    spec.fade_in_samples = 5000;
    RecordingStretchers stretchers;
    auto player = build_clip_player(std::move(spec), kTempo, false, stretchers.factory());
    auto* mapped = dynamic_cast<MappedPcmSource*>(player->as_any_mut());
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(stretchers.calls, (std::vector<std::pair<std::uint32_t, bool>>{{kRate, false}}));
    EXPECT_TRUE(player->is_silent_for_window(0, 24000));
    EXPECT_FALSE(player->is_silent_for_window(24000, 1));
    EXPECT_TRUE(player->is_silent_for_window(27000, 100));
    // Source frames 3100 and 3102 at rate 2, faded in over the whole 3,000-frame span.
    const auto block = lefts(*player, 24000 + 1500, 2);
    EXPECT_NEAR(block[0], (100 + 3000 + 1) * 0.5f, 1e-3f);
    EXPECT_NEAR(block[1], (100 + 3002 + 1) * (1501.0f / 3000.0f), 1e-3f);

    project::AudioClipWarp unusable;
    unusable.mode = project::WarpMode::Follow; // no source tempo
    ClipPlayerSpec plain = spec_at(24000, 2400, counted(20000));
    plain.warp = &unusable;
    auto fallback = build_clip_player(std::move(plain), kTempo, false, stretchers.factory());
    EXPECT_NE(dynamic_cast<TimelinePcmSource*>(fallback->as_any_mut()), nullptr);
    EXPECT_EQ(stretchers.calls.size(), 1u);
}

// The same description built live and offline differs in the stretcher's
// preset and nothing else.
TEST(ClipPlayerFactory, OfflineChangesOnlyThePreset) {
    project::AudioClipWarp warp;
    warp.mode = project::WarpMode::Follow;
    warp.source_bpm = 90.0;
    RecordingStretchers stretchers;
    std::vector<std::vector<float>> rendered;
    for (bool offline : {false, true}) {
        ClipPlayerSpec spec = spec_at(0, 48000, counted(96000));
        spec.warp = &warp;
        spec.gain_db = -3.0f;
        spec.fade_out_samples = 1000;
        spec.gain_envelope = {{0, 0.5f}, {24000, 1.0f}};
        auto player = build_clip_player(std::move(spec), kTempo, offline, stretchers.factory());
        rendered.push_back(lefts(*player, 47000, 512));
    }
    EXPECT_EQ(stretchers.calls, (std::vector<std::pair<std::uint32_t, bool>>{{kRate, false}, {kRate, true}}));
    EXPECT_EQ(rendered[0], rendered[1]);

    // The real stretchers: the faster engine live, the finer one offline.
    const auto make = clip_player_factory::rubber_band_stretchers();
    auto live = make(kRate, false);
    auto offline = make(kRate, true);
    using audio_files::RubberBandTimeStretcher;
    EXPECT_EQ(dynamic_cast<RubberBandTimeStretcher&>(*live).preset(), RubberBandTimeStretcher::Preset::Live);
    EXPECT_EQ(dynamic_cast<RubberBandTimeStretcher&>(*offline).preset(), RubberBandTimeStretcher::Preset::Offline);
}

} // namespace
} // namespace korvanel::audio_clip
