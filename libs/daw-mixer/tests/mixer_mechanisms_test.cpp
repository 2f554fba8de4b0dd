// The small mechanisms the render cycle relies on: delay lines, declick,
// meters, output taps and hardware routing compilation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mixer_test_support.hpp"

namespace daw::mixer {
namespace {

using namespace testing;

TEST(DelayLine, DelaysByWholeFramesAfterSilenceAndClampsLongDelays) {
    DelayLine line;
    std::vector<float> block{1, 2, 3, 4, 5, 6, 7, 8};
    line.process(block, DelayLine::clamp_delay_samples(3));
    EXPECT_EQ(block, (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 2}));
    std::vector<float> next{9, 10, 11, 12};
    line.process(next, 6);
    EXPECT_EQ(next, (std::vector<float>{3, 4, 5, 6}));
    // A second at 96 kHz is the longest delay, to the frame.
    EXPECT_EQ(DelayLine::clamp_delay_samples(96'000), 192'000u);
    EXPECT_EQ(DelayLine::clamp_delay_samples(96'001), 192'000u);

    // The tail reset silences what is pending but keeps position and fill.
    const std::size_t pos = line.write_pos();
    line.reset_tail(6);
    std::vector<float> after(6, 0.0f);
    line.process(after, 6);
    EXPECT_EQ(after, std::vector<float>(6, 0.0f));
    EXPECT_EQ(line.write_pos(), pos + 6);
}

// The per-sample rule: read d behind the write position once d samples were
// written; a tail reset zeroes the samples written last.
struct ReferenceDelay {
    std::vector<float> ring = std::vector<float>(DelayLine::kLength, 0.0f);
    std::size_t write = 0, filled = 0;
    void process(std::vector<float>& block, std::size_t d) {
        for (float& x : block) {
            const float y = filled >= d ? ring[(ring.size() - d + write) % ring.size()] : 0.0f;
            filled = std::min(filled + 1, ring.size());
            ring[write] = x;
            write = (write + 1) % ring.size();
            x = y;
        }
    }
    void reset_tail(std::size_t samples) {
        for (std::size_t back = 1; back <= std::min(samples, ring.size()); ++back) {
            ring[(write + ring.size() - back) % ring.size()] = 0.0f;
        }
    }
};

// Random block sizes up to the largest block, delays that rise and fall
// (up to the clamp), stretches of silence long enough to leave the ring
// holding zeros only (where a line may skip its work) and to end just before
// that, silence after a tail reset, negative zeros, and a refill: the output is
// the rule's to the bit, block after block, whether the line delays in place or
// a block placed the delay into a larger buffer (where a delay shorter than the
// block reads the copy of the samples written last), and both ways mixed on one line.
TEST(DelayLine, MatchesThePerSampleRuleAcrossWrapsDelayChangesSilenceAndResets) {
    DelayLine line;
    ReferenceDelay reference;
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    float value = 0.0f;
    std::size_t silence_left = 0;
    std::size_t delay = 0;
    for (int round = 0; round < 1500; ++round) {
        const std::size_t frames = 1 + next() % (round % 3 == 0 ? kMaxBlockSamples / 2 : 1024);
        // A delay holds for a few blocks at a time, as between plan changes.
        if (round % 50 == 0) {
            delay = DelayLine::clamp_delay_samples(60'000);
        } else if (delay == 0 || round % 50 == 1 || next() % 3 == 0) {
            delay = DelayLine::clamp_delay_samples(1 + next() % 2000);
        }
        if (silence_left == 0 && next() % 40 == 0) {
            // Just under, exactly, or beyond a whole ring of silence.
            const std::size_t stretches[] = {DelayLine::kLength - 1, DelayLine::kLength, 3 * DelayLine::kLength};
            silence_left = stretches[next() % 3];
        }
        std::vector<float> block(2 * frames);
        for (float& x : block) {
            if (silence_left > 0) {
                --silence_left;
                x = 0.0f;
            } else {
                x = next() % 97 == 0 ? -0.0f : (value += 1.0f);
            }
        }
        std::vector<float> expected = block;
        reference.process(expected, delay);
        if (round % 9 == 4) {
            line.process(block, delay);
        } else {
            // Room before the block that holds nothing the line may keep.
            std::vector<float> shifted(delay, std::nanf(""));
            shifted.insert(shifted.end(), block.begin(), block.end());
            line.process_shifted(shifted, delay);
            block.assign(shifted.begin(), shifted.begin() + static_cast<std::ptrdiff_t>(block.size()));
        }
        ASSERT_EQ(std::memcmp(block.data(), expected.data(), block.size() * sizeof(float)), 0) << "round " << round;
        if (round % 40 == 17) {
            line.clear_fill();
            reference.filled = 0;
        }
        if (round % 30 == 13) {
            // Some resets reach past the ring, some silence only part of the last block.
            const std::size_t tail = next() % (round % 60 == 13 ? 2 * DelayLine::kLength : 3000);
            line.reset_tail(tail);
            reference.reset_tail(tail);
        }
    }
    EXPECT_EQ(line.write_pos(), reference.write);
    EXPECT_EQ(line.filled(), reference.filled);
}

// A ring one sample short of silence: the sample written first is the one
// left, and the next block of zeros must still replace it, or a delay that
// reaches back to it would read it again.
TEST(DelayLine, SilenceIsWrittenUntilTheRingHoldsNothingElse) {
    DelayLine line;
    ReferenceDelay reference;
    std::vector<std::pair<std::vector<float>, std::size_t>> blocks = {{{1.0f}, 1}};
    for (std::size_t left = DelayLine::kLength - 1; left > 0; left -= std::min<std::size_t>(left, 8000)) {
        blocks.push_back({std::vector<float>(std::min<std::size_t>(left, 8000), 0.0f), 2});
    }
    blocks.push_back({std::vector<float>(2, 0.0f), 2});       // replaces the 1
    blocks.push_back({std::vector<float>{5, 6, 7, 8}, 2});    // reads where it was
    for (auto& [block, delay] : blocks) {
        std::vector<float> expected = block;
        reference.process(expected, delay);
        line.process(block, delay);
        ASSERT_EQ(block, expected);
    }
    EXPECT_EQ(blocks.back().first, (std::vector<float>{0, 0, 5, 6}));
}

TEST(SourceDeclick, PlayingCrossfadesFromTheHeldFrameAfterAJump) {
    SourceDeclickState state;
    state.primed = true;
    state.held_left = 1.0f;
    state.held_right = -1.0f;
    state.expected_start = 500;
    std::vector<float> block(64, 0.0f); // 32 frames of silence
    state.apply_playing(1000, block);
    EXPECT_EQ(block[0], 1.0f);
    EXPECT_EQ(block[1], -1.0f);
    for (std::size_t j = 0; j < 32; ++j) EXPECT_FLOAT_EQ(block[2 * j], 1.0f - j / 32.0f) << j;
    EXPECT_EQ(state.expected_start, std::optional<std::uint64_t>{1032});

    // A continuing block is left alone.
    std::vector<float> continuing(64, 0.25f);
    state.apply_playing(1032, continuing);
    EXPECT_EQ(continuing, std::vector<float>(64, 0.25f));

    // A one-sample block changes nothing.
    const SourceDeclickState before = state;
    std::vector<float> tiny{0.9f};
    state.apply_stopping(0, tiny);
    EXPECT_EQ(state.expected_start, before.expected_start);
    EXPECT_EQ(tiny[0], 0.9f);
}

TEST(SourceDeclick, StoppingFadesOverAQuarterOfAThousandFramesThenSilences) {
    SourceDeclickState state;
    std::vector<float> block(2048, 1.0f);
    state.apply_stopping(0, block);
    EXPECT_FLOAT_EQ(block[0], 0.5f * std::cos(3.1415927f / 256.0f) + 0.5f);
    EXPECT_EQ(block[2 * 255], 0.0f);
    for (std::size_t i = 512; i < block.size(); ++i) ASSERT_EQ(block[i], 0.0f) << i;
    EXPECT_FALSE(state.expected_start);
    EXPECT_FALSE(state.primed) << "the next play starts without a fade";
    EXPECT_EQ(state.held_left, 0.0f);
    std::vector<float> played(64, 0.75f);
    state.apply_playing(5000, played);
    EXPECT_EQ(played, std::vector<float>(64, 0.75f));
}

TEST(Meter, RaisesPeakAndRmsAndTheReaderResetsThem) {
    Meter meter;
    std::vector<float> square;
    for (int i = 0; i < 64; ++i) square.push_back(i % 2 == 0 ? 0.5f : -0.5f);
    meter.update(square);
    Meter::Values v = meter.peek();
    EXPECT_FLOAT_EQ(v.peak_left, 0.5f);
    EXPECT_FLOAT_EQ(v.peak_right, 0.5f);
    EXPECT_FLOAT_EQ(v.rms_left, 0.5f);
    EXPECT_FLOAT_EQ(v.rms_right, 0.5f);

    // A quieter block does not lower the cells; gains scale the post-strip reading.
    meter.update_post_strip(square, 0.5f, 4.0f);
    v = meter.take();
    EXPECT_FLOAT_EQ(v.peak_left, 0.5f);
    EXPECT_FLOAT_EQ(v.peak_right, 2.0f);
    EXPECT_FLOAT_EQ(meter.peek().peak_right, 0.0f);
    const std::vector<float> one{1.0f};
    meter.update(one);
    EXPECT_FLOAT_EQ(meter.peek().peak_left, 0.0f) << "a one-sample block holds no frame";
}

TEST(Meter, EveryFrameCountsOnItsOwnChannelWhateverTheBlockLength) {
    // Lengths around the four-frame step, so the loudest frame falls into the
    // vector part and into the remainder; left and right carry different signals.
    for (std::size_t frames : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 257u}) {
        for (std::size_t loud = 0; loud < frames; loud += (frames > 9 ? 64 : 1)) {
            std::vector<float> block(2 * frames);
            double sum_l = 0.0, sum_r = 0.0;
            for (std::size_t f = 0; f < frames; ++f) {
                block[2 * f] = f == loud ? -0.9f : 0.01f * static_cast<float>(f % 7);
                block[2 * f + 1] = f == loud ? 0.1f : -0.2f;
                const float l = block[2 * f] * 2.0f, r = block[2 * f + 1] * 0.5f;
                sum_l += static_cast<double>(l) * l;
                sum_r += static_cast<double>(r) * r;
            }
            Meter meter;
            meter.update_post_strip(block, 2.0f, 0.5f);
            const Meter::Values v = meter.peek();
            EXPECT_EQ(v.peak_left, 1.8f) << frames << " frames, loud frame " << loud;
            EXPECT_EQ(v.peak_right, frames == 1 ? 0.05f : 0.1f) << frames << " frames, loud frame " << loud;
            const auto rms_l = static_cast<float>(std::sqrt(sum_l / static_cast<double>(frames)));
            const auto rms_r = static_cast<float>(std::sqrt(sum_r / static_cast<double>(frames)));
            EXPECT_NEAR(v.rms_left, rms_l, 1e-6f * rms_l) << frames << " frames, loud frame " << loud;
            EXPECT_NEAR(v.rms_right, rms_r, 1e-6f * rms_r) << frames << " frames, loud frame " << loud;
        }
    }
}

// The processor's vector build of the meter must round as the plain one does:
// each frame's square in double, summed in lane f % 4 in frame order, the
// frames after the last whole step in lane 0, then the lanes in order.
TEST(Meter, RmsIsTheLaneOrderedSumOfSquaresExactly) {
    for (std::size_t frames : {4u, 7u, 64u, 259u}) {
        std::vector<float> block(2 * frames);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = 0.37f * std::sin(0.61f * static_cast<float>(i)) + 1e-3f * static_cast<float>(i % 5);
        }
        const float gain[2] = {0.7f, 1.9f};
        double lanes[4][2] = {};
        const std::size_t whole = frames / 4 * 4;
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t c = 0; c < 2; ++c) {
                const float x = block[2 * f + c] * gain[c];
                lanes[f < whole ? f % 4 : 0][c] += static_cast<double>(x) * x;
            }
        }
        Meter meter;
        meter.update_post_strip(block, gain[0], gain[1]);
        const Meter::Values v = meter.peek();
        float expected[2];
        for (std::size_t c = 0; c < 2; ++c) {
            double sum = 0.0;
            for (const auto& lane : lanes) sum += lane[c];
            expected[c] = static_cast<float>(std::sqrt(sum / static_cast<double>(frames)));
        }
        EXPECT_EQ(v.rms_left, expected[0]) << frames << " frames";
        EXPECT_EQ(v.rms_right, expected[1]) << frames << " frames";
    }
}

TEST(ScaledSum, OnePassEqualsOnePassPerOutputInListOrder) {
    // Sample counts with and without a remainder after whole vectors, output
    // counts across the pass groups, and outputs that share a buffer.
    for (std::size_t samples : {0u, 2u, 6u, 8u, 14u, 512u}) {
        for (std::size_t outputs : {1u, 4u, 5u, 9u}) {
            std::vector<float> block(samples);
            for (std::size_t i = 0; i < samples; ++i) block[i] = 0.1f * static_cast<float>(i % 11) - 0.37f;
            std::vector<std::vector<float>> fused(3, std::vector<float>(samples, 0.3f));
            std::vector<std::vector<float>> separate = fused;
            std::vector<ScaledOutput> list;
            for (std::size_t o = 0; o < outputs; ++o) {
                const float left = 0.7f / static_cast<float>(o + 1), right = -1.3f * static_cast<float>(o + 1);
                list.push_back(ScaledOutput{fused[o % 3].data(), left, right});
                std::vector<float>& out = separate[o % 3];
                for (std::size_t i = 0; i < samples; ++i) out[i] += block[i] * (i % 2 == 0 ? left : right);
            }
            add_scaled(block, list);
            EXPECT_EQ(fused, separate) << samples << " samples, " << outputs << " outputs";
        }
    }
}

TEST(OutputTap, CopiesTheLastBlockAndTapSourcesAddItBack) {
    auto tap = OutputTap::create(kOutputTapSamples);
    TrackOutputTapSource reader("TrackOutputTap(upstream=a)", tap);
    EXPECT_EQ(reader.debug_label(), "TrackOutputTap(upstream=a)");
    std::vector<float> written(4096, 0.5f);
    tap->write(written);
    std::vector<float> out(8192, 1.0f);
    reader.render(0, 48000, out);
    EXPECT_EQ(out[4095], 1.5f);
    EXPECT_EQ(out[4096], 1.0f);
    tap->invalidate();
    reader.render(0, 48000, out);
    EXPECT_EQ(out[0], 1.5f);

    // An over-long request is refused whole rather than read past the buffers.
    tap->write(written);
    std::vector<float> oversized(8194, 1.0f);
    DAW_EXPECT_NO_ALLOCATION(reader.render(0, 48000, oversized));
    EXPECT_EQ(oversized, std::vector<float>(8194, 0.0f));
}

audio_api::OutputPortTable port_table() {
    using audio_api::AudioPortLayout;
    return audio_api::OutputPortTable::from_bindings({
        {OutputPortId{"pair"}, "Pair", AudioPortLayout{AudioPortLayout::Kind::Stereo, 0},
         PhysicalOutputEndpoint::stereo_pair(2, 3), false},
        {OutputPortId{"mono"}, "Mono", AudioPortLayout{AudioPortLayout::Kind::Mono, 0},
         PhysicalOutputEndpoint::channel(5), false},
    });
}

TEST(HardwareRoutingPlan, LaterRoutesWinAndOutOfRangeBusesAreIgnored) {
    const LogicalOutputRouting routing{
        {LogicalOutputSource::folder(2), OutputPortId{"pair"}},
        {LogicalOutputSource::folder(2), OutputPortId{"mono"}},
        {LogicalOutputSource::folder(16), OutputPortId{"pair"}},
        {LogicalOutputSource::track("t"), OutputPortId{"nowhere"}},
        {LogicalOutputSource::master(), std::nullopt},
        {LogicalOutputSource::return_bus(1), OutputPortId{"pair"}},
    };
    const HardwareRoutingPlan plan =
        HardwareRoutingPlan::compile_with_track_input_source_id_resolver(routing, port_table(), default_track_input_source_id);
    EXPECT_EQ(plan.folder_routes[2], std::optional<std::size_t>{1});
    EXPECT_EQ(plan.return_routes[1], std::optional<std::size_t>{5});
    EXPECT_EQ(plan.master_route, std::optional<std::size_t>{4});
    EXPECT_EQ(plan.track_routes.at(default_track_input_source_id("t")), 3u);
    ASSERT_EQ(plan.output_buffers.size(), 6u);
    EXPECT_EQ(plan.output_endpoints[0], PhysicalOutputEndpoint::stereo_pair(2, 3));
    EXPECT_FALSE(plan.output_endpoints[3]);
    const audio_graph::HardwareRenderRouting render = plan.render_routing();
    EXPECT_TRUE(render.track_ids.contains("t"));
    EXPECT_TRUE(render.source_ids.contains(default_track_input_source_id("t")));
    EXPECT_EQ(LogicalOutputSource::folder(3).debug_text(), "Folder { folder_index: 3 }");
}

TEST(HardwareRouting, RoutedFolderAndTrackLeaveTheMainOutput) {
    Mixer mixer = make_mixer();
    mixer.configure_hardware_output_routes(
        {{LogicalOutputSource::folder(1), OutputPortId{"pair"}}, {LogicalOutputSource::track("t"), OutputPortId{"mono"}}}, port_table());
    mixer.add_source(1_id, source(constant(1.0f)));
    mixer.set_source_folder(1_id, 1);
    mixer.set_folder_parent(1, true, 0);
    mixer.add_source(2_id, source(constant(3.0f)));
    mixer.register_source_track(2_id, "t");
    mixer.add_source(3_id, source(constant(5.0f)));
    auto folder_meter = std::make_shared<Meter>();
    mixer.register_source_meter(folder_bus_id(1), folder_meter);
    const std::vector<float> out = render_block(mixer, 0, 48000, 64);
    EXPECT_EQ(out[0], 5.0f) << "only the unrouted source reaches the main output";
    EXPECT_EQ((*mixer.hardware_output_mut(0, 128))[0], 1.0f);
    EXPECT_EQ((*mixer.hardware_output_mut(1, 128))[1], 3.0f);
    EXPECT_EQ(mixer.hardware_output_mut(1, 100000)->size(), kMaxBlockSamples);
    EXPECT_FALSE(mixer.hardware_output_mut(2, 128));
    EXPECT_EQ(mixer.hardware_output_endpoint(1), PhysicalOutputEndpoint::channel(5));
    EXPECT_FLOAT_EQ(folder_meter->peek().peak_left, 1.0f);
}

TEST(TrackInputSourceId, IsStableAndAboveTheFixedIds) {
    EXPECT_EQ(default_track_input_source_id("drums"), default_track_input_source_id("drums"));
    EXPECT_NE(default_track_input_source_id("drums"), default_track_input_source_id("bass"));
    EXPECT_GE(default_track_input_source_id("drums").value, 0x80000000ULL);
}

} // namespace
} // namespace daw::mixer
