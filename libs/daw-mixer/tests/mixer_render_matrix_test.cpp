// Rendering behaviour checked at every sample rate and block size the engine
// meets: pan laws and smoothing, sends, solo and mute, delay compensation,
// declick and meters.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "mixer_test_support.hpp"

namespace daw::mixer {
namespace {

using namespace testing;

class MixerRender : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::size_t>> {
protected:
    std::uint32_t rate() const { return std::get<0>(GetParam()); }
    std::size_t block() const { return std::get<1>(GetParam()); }
    float k() const { return smoothing_coefficient(rate()); }
};

TEST_P(MixerRender, TrackStripsUseConstantPowerAndBusStripsBalance) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1.0f)));
    mixer.add_source(2_id, source(constant(1.0f)));
    mixer.set_source_folder(2_id, 0);
    mixer.set_track_pan(1_id, 0.0f); // applies the pan law to a fresh strip
    mixer.set_track_pan(2_id, -1.0f);
    const std::vector<float> out = render_block(mixer, 0, rate(), block());
    // Source 1 centred: cos(pi/4) each side. Source 2 hard left through a centred folder: (1, 0).
    EXPECT_FLOAT_EQ(out[0], kCentre + 1.0f);
    EXPECT_FLOAT_EQ(out[1], kCentre);
    EXPECT_FLOAT_EQ(out[2 * (block() - 1)], kCentre + 1.0f);

    // A bus at pan +0.5 keeps the right side and halves the left.
    mixer.set_track_pan(folder_bus_id(0), 0.5f);
    mixer.set_track_pan(1_id, -1.0f);
    mixer.set_track_mute(1_id, true);
    const std::vector<float> settled = render_frames(mixer, rate(), block(), 16384, block());
    // In single precision the glide stops a little short of its target at high
    // rates, where k × difference falls below one step of the value.
    EXPECT_NEAR(settled[settled.size() - 2], 0.5f, 1e-4f);
    EXPECT_NEAR(settled.back(), 0.0f, 1e-4f);
}

TEST_P(MixerRender, GainChangesGlideWithAFiveMillisecondOnePole) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1.0f)));
    mixer.set_track_pan(1_id, -1.0f); // left gain = strip gain exactly
    render_block(mixer, 0, rate(), block());
    mixer.set_track_gain_db(1_id, -INFINITY);
    const std::vector<float> out = render_frames(mixer, rate(), block(), std::max<std::size_t>(block(), 8192), block());
    float expected = 1.0f;
    bool reached_zero = false;
    for (std::size_t f = 0; f < out.size() / 2; ++f) {
        smooth_toward(expected, 0.0f, k());
        ASSERT_FLOAT_EQ(out[2 * f], expected) << "frame " << f;
        reached_zero = reached_zero || out[2 * f] == 0.0f;
    }
    EXPECT_TRUE(reached_zero) << "the glide lands exactly on its target";
    // About one e-fold per 5 ms.
    const std::size_t five_ms = rate() / 200;
    EXPECT_NEAR(out[2 * five_ms], std::exp(-1.0f), 0.01f);
}

TEST_P(MixerRender, SampleOffsetGainChangeStartsItsRampAtThatFrame) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1.0f)));
    mixer.set_track_pan(1_id, -1.0f);
    render_block(mixer, 0, rate(), block());
    mixer.set_track_gain_db_at(1_id, 10, -INFINITY);
    mixer.set_track_gain_db_at(1_id, static_cast<std::uint32_t>(block()), 0.0f); // beyond the block: never applied
    const std::vector<float> out = render_block(mixer, block(), rate(), block());
    for (std::size_t f = 0; f < 10; ++f) EXPECT_EQ(out[2 * f], 1.0f) << f;
    EXPECT_FLOAT_EQ(out[20], 1.0f - k());
    EXPECT_LT(out[2 * (block() - 1)], out[20]);
    EXPECT_EQ(mixer.automation_queue_len(), 0u) << "the queue lives for one block";
    EXPECT_FLOAT_EQ(mixer.strip(1_id)->gain, 0.0f);
}

TEST_P(MixerRender, SendsPostFollowTheFaderAndPreFollowOnlyThePan) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1.0f)));
    mixer.add_source(2_id, source(constant(1.0f)));
    mixer.set_track_pan(1_id, 0.0f);
    mixer.set_track_pan(2_id, 0.0f);
    mixer.set_track_send(1_id, RenderSend{0.5f, 0, true});
    mixer.set_track_send(2_id, RenderSend{0.5f, 1, false});
    // Keep only the returns audible at the main output.
    mixer.set_source_folder(1_id, 0);
    mixer.set_source_folder(2_id, 0);
    mixer.set_track_mute(folder_bus_id(0), true);
    auto meter0 = std::make_shared<Meter>();
    auto meter1 = std::make_shared<Meter>();
    mixer.register_source_meter(return_bus_id(0), meter0);
    mixer.register_source_meter(return_bus_id(1), meter1);

    std::vector<float> out = render_block(mixer, 0, rate(), block());
    EXPECT_NEAR(out[0], 2 * 0.5f * kCentre, 1e-6f);
    EXPECT_NEAR(meter0->peek().peak_left, 0.35355339f, 1e-6f);
    EXPECT_NEAR(meter1->peek().peak_right, 0.35355339f, 1e-6f);

    // Faders down: the post-fader send glides to 0, the pre-fader send keeps going.
    mixer.set_track_gain_db(1_id, -INFINITY);
    mixer.set_track_gain_db(2_id, -INFINITY);
    out = render_frames(mixer, rate(), block(), 8192, block());
    EXPECT_NEAR(out[out.size() - 2], 0.5f * kCentre, 1e-6f);

    // A muted strip sends nothing, pre-fader included.
    mixer.set_track_mute(2_id, true);
    out = render_block(mixer, 9000, rate(), block());
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out.back(), 0.0f);
}

TEST_P(MixerRender, SoloPassesTracksInsideSoloedFoldersAndKeepsTheirSends) {
    Mixer mixer = make_mixer();
    // Folder 1 is inside folder 0; track 1 in folder 1, track 2 in no folder.
    mixer.set_folder_parent(1, true, 0);
    mixer.add_source(1_id, source(constant(1.0f)));
    mixer.add_source(2_id, source(constant(10.0f)));
    mixer.set_source_folder(1_id, 1);
    mixer.set_track_send(1_id, RenderSend{1.0f, 3, true});
    mixer.set_track_send(2_id, RenderSend{1.0f, 3, true});
    mixer.set_track_solo(folder_bus_id(0), true);
    ASSERT_TRUE(mixer.any_solo());
    std::vector<float> out = render_block(mixer, 0, rate(), block());
    EXPECT_FLOAT_EQ(out[0], 2.0f) << "track 1 through its folders, plus its send through return 3";

    // A soloed and muted track stays silent; folder solo no longer counts once cleared.
    mixer.set_track_solo(folder_bus_id(0), false);
    mixer.set_track_solo(2_id, true);
    mixer.set_track_mute(2_id, true);
    out = render_block(mixer, block(), rate(), block());
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    mixer.set_track_mute(2_id, false);
    out = render_block(mixer, 2 * block(), rate(), block());
    EXPECT_FLOAT_EQ(out[0], 20.0f) << "only the soloed track and its send";
    mixer.set_track_mute(return_bus_id(3), true);
    out = render_block(mixer, 3 * block(), rate(), block());
    EXPECT_FLOAT_EQ(out[0], 10.0f) << "a muted return drops the sends it received";
}

TEST_P(MixerRender, DelayCompensationAlignsImpulsesAcrossLatentChains) {
    Mixer mixer = make_mixer();
    const std::uint32_t latency = 100;
    // Track A carries a latent effect on its bus; track B is dry; C sits in a folder with a latent chain.
    mixer.add_source(1_id, source(impulse_at(0, 1.0f)));
    mixer.add_source(2_id, source(impulse_at(0, 2.0f)));
    mixer.add_source(3_id, source(impulse_at(0, 4.0f)));
    mixer.register_source_track(1_id, "A");
    mixer.register_source_track(2_id, "B");
    mixer.source_chain_mut(track_id("A"))->append(latent_delay_plugin(latency));
    mixer.folder_chain(2).append(latent_delay_plugin(latency / 2));
    mixer.set_source_folder(3_id, 2);
    const std::vector<float> out = render_frames(mixer, rate(), block(), 1024);
    EXPECT_EQ(mixer.render_plan().max_latency_samples, latency);
    for (std::size_t f = 0; f < out.size() / 2; ++f) {
        const float expected = f == latency ? 7.0f : 0.0f;
        ASSERT_FLOAT_EQ(out[2 * f], expected) << "frame " << f;
    }
}

TEST_P(MixerRender, DelayCompensationCancelsALatentCopyInAntiphase) {
    Mixer mixer = make_mixer();
    const Signal s = sine(997.0, rate(), 0.5f);
    mixer.add_source(1_id, source(s));
    mixer.add_source(2_id, source([s](std::uint64_t n) {
        auto [l, r] = s(n);
        return std::pair{-l, -r};
    }));
    mixer.source_chain_mut(2_id)->append(latent_delay_plugin(37));
    const std::vector<float> out = render_frames(mixer, rate(), block(), 4096);
    double energy = 0.0;
    for (float v : out) energy += static_cast<double>(v) * v;
    EXPECT_LT(energy, 1e-9);

    // A plug-in that delays without reporting it cannot be compensated: the copies no longer cancel.
    Mixer unreported = make_mixer();
    unreported.add_source(1_id, source(s));
    unreported.add_source(2_id, source([s](std::uint64_t n) {
        auto [l, r] = s(n);
        return std::pair{-l, -r};
    }));
    unreported.source_chain_mut(2_id)->append(latent_delay_plugin(37, 0));
    const std::vector<float> residue = render_frames(unreported, rate(), block(), 4096);
    EXPECT_GT(std::fabs(residue[2 * 100]), 0.01f);
}

TEST_P(MixerRender, StopFadesGatedSourcesAndStoppedBlocksAreSilent) {
    Mixer mixer = make_mixer();
    mixer.add_source(1_id, source(constant(1.0f), 0, true));
    mixer.add_source(2_id, source(constant(0.25f))); // not gated: unaffected by the transport
    mixer.set_track_pan(1_id, -1.0f);
    mixer.set_track_pan(2_id, -1.0f);
    render_block(mixer, 0, rate(), block());
    const std::vector<float> stopping = render_block(mixer, block(), rate(), block(), TransportPhase::Stopping);
    const std::size_t fade = std::min<std::size_t>(256, block());
    for (std::size_t j = 0; j < fade; ++j) {
        const float g = 0.5f * std::cos(3.1415927f * static_cast<float>(j + 1) / static_cast<float>(fade)) + 0.5f;
        ASSERT_NEAR(stopping[2 * j], g + 0.25f, 1e-6f) << j;
    }
    EXPECT_FLOAT_EQ(stopping[2 * (fade - 1)], 0.25f);
    EXPECT_FLOAT_EQ(stopping[2 * (block() - 1)], 0.25f);
    const std::vector<float> stopped = render_block(mixer, 2 * block(), rate(), block(), TransportPhase::Stopped);
    EXPECT_FLOAT_EQ(stopped[0], 0.25f);

    // Playing again, from anywhere, starts at full level on its first frame,
    // as the first play and an offline render do.
    const std::vector<float> resumed = render_block(mixer, 100000, rate(), block());
    for (std::size_t j = 0; j < block(); ++j) ASSERT_FLOAT_EQ(resumed[2 * j], 1.25f) << j;
}

TEST_P(MixerRender, MetersReportPeakAndRmsOfASine) {
    Mixer mixer = make_mixer();
    // Four whole periods per block, so every block's RMS is exactly amplitude / sqrt(2).
    mixer.add_source(1_id, source(sine(rate() * 4.0 / static_cast<double>(block()), rate(), 0.8f)));
    mixer.set_track_pan(1_id, 0.0f);
    auto track_meter = std::make_shared<Meter>();
    auto master_meter = std::make_shared<Meter>();
    mixer.register_source_meter(1_id, track_meter);
    mixer.set_master_meter(master_meter);
    render_frames(mixer, rate(), block(), 4 * block());
    const Meter::Values track = track_meter->take();
    const Meter::Values master = master_meter->take();
    EXPECT_NEAR(track.peak_left, 0.8f * kCentre, 1e-6f);
    EXPECT_NEAR(track.rms_left, 0.4f, 1e-5f);
    EXPECT_NEAR(master.peak_right, 0.8f * kCentre, 1e-6f);
    EXPECT_NEAR(master.rms_right, 0.4f, 1e-5f);
    EXPECT_EQ(track_meter->peek().peak_left, 0.0f) << "the reader's take resets the cells";
}

// A muted strip and one silenced by another's solo still show their level,
// the same as a strip that plays: the meter sees gain and pan only.
TEST_P(MixerRender, MetersSeeNeitherMuteNorSolo) {
    Mixer mixer = make_mixer();
    std::vector<std::shared_ptr<Meter>> meters;
    for (AudioSourceId id : {1_id, 2_id, 3_id}) {
        mixer.add_source(id, source(sine(rate() * 4.0 / static_cast<double>(block()), rate(), 0.8f)));
        mixer.set_track_pan(id, 0.0f);
        meters.push_back(std::make_shared<Meter>());
        mixer.register_source_meter(id, meters.back());
    }
    mixer.set_track_mute(1_id, true);
    mixer.set_track_solo(3_id, true);
    render_frames(mixer, rate(), block(), 4 * block());
    for (std::size_t m = 0; m < meters.size(); ++m) {
        const Meter::Values v = meters[m]->take();
        EXPECT_NEAR(v.peak_left, 0.8f * kCentre, 1e-6f) << "source " << m + 1;
        EXPECT_NEAR(v.rms_right, 0.4f, 1e-5f) << "source " << m + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, MixerRender,
                         ::testing::Combine(::testing::Values(44100u, 48000u, 96000u),
                                            ::testing::Values(std::size_t{64}, std::size_t{256}, std::size_t{1024})),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "Hz_" +
                                    std::to_string(std::get<1>(info.param)) + "frames";
                         });

} // namespace
} // namespace daw::mixer
