#include "daw/audio_graph/resample_stereo.hpp"

#include <soxr.h>

#include "../src/sinc_dot_product.hpp"
#include "daw/audio_graph/windowed_sinc_table.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include <gtest/gtest.h>

namespace daw::audio_graph {
namespace {

std::vector<float> interleave_same(const std::vector<float>& mono) {
    std::vector<float> out;
    for (float v : mono) {
        out.push_back(v);
        out.push_back(-v);
    }
    return out;
}

TEST(ResampleStereo, LengthIsTheCeilingOfFramesTimesRatio) {
    struct Case {
        std::size_t frames;
        std::uint32_t from, to;
        std::size_t expected;
    };
    const Case cases[] = {{1000, 44100, 48000, 1089}, {1000, 48000, 44100, 919}, {1, 44100, 96000, 3},
                          {441, 44100, 48000, 480},   {7, 96000, 8000, 1}};
    for (const Case& c : cases) {
        const std::vector<float> in(2 * c.frames, 0.25f);
        for (bool sinc : {true, false}) {
            auto out = resample_stereo(in, c.from, c.to, sinc);
            ASSERT_TRUE(out) << out.error().display();
            EXPECT_EQ(out->size(), 2 * c.expected) << c.frames << " frames " << c.from << "->" << c.to;
        }
    }
}

TEST(ResampleStereo, EqualRatesCopyAndEmptyStaysEmpty) {
    const std::vector<float> in = {0.1f, -0.2f, 0.3f, 0.4f, 0.5f};
    auto same = resample_stereo(in, 44100, 44100, true);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, in);
    auto empty = resample_stereo({}, 44100, 48000, true);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ResampleStereo, AZeroRateFailsToBuildTheConverter) {
    const std::vector<float> in(8, 0.0f);
    auto out = resample_stereo(in, 0, 48000, true);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "resample: build converter: invalid sample rate: from 0 to 48000");
}

// The converters remove their own delay: an impulse on frame 0 peaks on output
// frame 0 (one frame of slack for the rounding of the ratio), on both channels.
TEST(ResampleStereo, AnImpulseAtTheStartStaysAtTheStart) {
    const std::pair<std::uint32_t, std::uint32_t> rates[] = {{44100, 48000}, {48000, 44100}, {22050, 96000},
                                                             {96000, 22050}};
    for (auto [from, to] : rates) {
        for (bool sinc : {true, false}) {
            std::vector<float> mono(4000, 0.0f);
            mono[0] = 1.0f;
            auto out = resample_stereo(interleave_same(mono), from, to, sinc);
            ASSERT_TRUE(out);
            std::size_t peak = 0;
            for (std::size_t j = 0; j < out->size() / 2; ++j) {
                if (std::abs((*out)[2 * j]) > std::abs((*out)[2 * peak])) peak = j;
                ASSERT_EQ((*out)[2 * j], -(*out)[2 * j + 1]);
            }
            EXPECT_LE(peak, 1u) << from << "->" << to << (sinc ? " sinc" : " cubic");
        }
    }
}

// Every output sample is the windowed sinc's sum as written out here, frame
// by frame: the weights of the frame's own fraction, the sixteen partial sums
// of sinc_dot_product inside the input and a plain running sum where the taps
// reach past its ends; bit for bit, whichever way a ratio is computed.
TEST(ResampleStereo, SincSamplesAreTheSumsOfEachFramesWeights) {
    const std::pair<std::uint32_t, std::uint32_t> rates[] = {{44100, 48000}, {48000, 44100}, {22050, 96000},
                                                             {96000, 22050}, {8000, 44100},  {44100, 44101}};
    std::vector<float> input(2 * 3000);
    std::uint32_t state = 99;
    for (float& sample : input) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f;
    }
    const std::size_t frames = input.size() / 2;
    for (auto [from, to] : rates) {
        auto out = resample_stereo(input, from, to, true);
        ASSERT_TRUE(out);
        const WindowedSincTable table(0.95 * std::min(1.0, double(to) / double(from)), 128,
                                      SincWindow::BlackmanSquared);
        std::array<float, kSincTaps> weights{};
        std::size_t differing = 0;
        for (std::size_t j = 0; j < out->size() / 2; ++j) {
            const std::uint64_t scaled = std::uint64_t{j} * from;
            table.coefficients_at(double(scaled % to) / double(to), weights);
            const auto first = static_cast<std::ptrdiff_t>(scaled / to) - 63;
            float left = 0.0f;
            float right = 0.0f;
            if (first >= 0 && first + 128 <= static_cast<std::ptrdiff_t>(frames)) {
                left = sinc_dot_product<2>(weights, input.data() + 2 * first);
                right = sinc_dot_product<2>(weights, input.data() + 2 * first + 1);
            } else {
                for (std::ptrdiff_t k = 0; k < 128; ++k) {
                    const std::ptrdiff_t i = first + k;
                    if (i < 0 || i >= static_cast<std::ptrdiff_t>(frames)) continue;
                    left += weights[static_cast<std::size_t>(k)] * input[static_cast<std::size_t>(2 * i)];
                    right += weights[static_cast<std::size_t>(k)] * input[static_cast<std::size_t>(2 * i + 1)];
                }
            }
            differing += std::bit_cast<std::uint32_t>(left) != std::bit_cast<std::uint32_t>((*out)[2 * j]) ||
                         std::bit_cast<std::uint32_t>(right) != std::bit_cast<std::uint32_t>((*out)[2 * j + 1]);
        }
        EXPECT_EQ(differing, 0u) << from << " -> " << to;
    }
}

// ---- quality on a sine sweep, against the ideal signal and against libsoxr --

constexpr double kAmplitude = 0.5;

// A linear sweep from f0 to f1 Hz over `seconds`, sampled at `rate`.
std::vector<float> sweep(double f0, double f1, double seconds, double rate) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double phase = 2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
        out[2 * i] = out[2 * i + 1] = static_cast<float>(kAmplitude * std::sin(phase));
    }
    return out;
}

std::vector<float> soxr_convert(const std::vector<float>& in, double from, double to) {
    const std::size_t frames = in.size() / 2;
    std::vector<float> out(2 * (static_cast<std::size_t>(std::ceil(double(frames) * to / from)) + 16));
    std::size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_error_t error = soxr_oneshot(from, to, 2, in.data(), frames, nullptr, out.data(), out.size() / 2,
                                            &done, &io, &quality, nullptr);
    EXPECT_EQ(error, nullptr);
    out.resize(2 * done);
    return out;
}

// RMS of (signal - reference) over the frames away from the padded ends, in
// dB relative to the sweep's own RMS.
double error_db(const std::vector<float>& signal, const std::vector<float>& reference) {
    const std::size_t frames = std::min(signal.size(), reference.size()) / 2;
    double error = 0;
    std::size_t count = 0;
    for (std::size_t i = 500; i + 500 < frames; ++i) {
        const double d = double(signal[2 * i]) - reference[2 * i];
        error += d * d;
        ++count;
    }
    return 10 * std::log10(error / double(count) / (kAmplitude * kAmplitude / 2));
}

double level_db(const std::vector<float>& signal) {
    const std::size_t frames = signal.size() / 2;
    double sum = 0;
    for (std::size_t i = 500; i + 500 < frames; ++i) sum += double(signal[2 * i]) * signal[2 * i];
    return 10 * std::log10(sum / double(frames - 1000) / (kAmplitude * kAmplitude / 2));
}

struct SweepCase {
    double from, to;
};

// Passband: up to 80 % of the lower Nyquist frequency the sinc converter stays
// within -90 dB of the ideal sweep (measured about -96 to -109 dB) and within
// 10 dB of libsoxr's very-high-quality converter (about -95 to -104 dB).
TEST(ResampleStereo, PassbandMatchesTheIdealSweepAsCloselyAsLibsoxr) {
    for (const SweepCase& c : {SweepCase{44100, 48000}, SweepCase{48000, 44100}, SweepCase{96000, 44100}}) {
        // Up to 80 % of the lower Nyquist frequency.
        const double top = 0.8 * std::min(c.from, c.to) / 2;
        const auto input = sweep(20, top, 2.0, c.from);
        const auto ideal = sweep(20, top, 2.0, c.to);
        auto ours = resample_stereo(input, std::uint32_t(c.from), std::uint32_t(c.to), true);
        ASSERT_TRUE(ours);
        const double our_error = error_db(*ours, ideal);
        const double soxr_error = error_db(soxr_convert(input, c.from, c.to), ideal);
        EXPECT_LT(our_error, -90.0) << c.from << " -> " << c.to;
        EXPECT_LT(our_error, soxr_error + 10.0) << c.from << " -> " << c.to;
    }
}

// Stopband: a sweep that lies wholly above the output's Nyquist frequency comes
// out at least 110 dB down (measured about -119 dB; libsoxr about -157 dB).
TEST(ResampleStereo, StopbandRejectsWhatTheLowerRateCannotHold) {
    for (const SweepCase& c : {SweepCase{96000, 44100}, SweepCase{48000, 22050}}) {
        // From 10 % above the output's Nyquist frequency up to 95 % of the input's.
        const auto input = sweep(1.1 * c.to / 2, 0.95 * c.from / 2, 2.0, c.from);
        auto ours = resample_stereo(input, std::uint32_t(c.from), std::uint32_t(c.to), true);
        ASSERT_TRUE(ours);
        EXPECT_LT(level_db(*ours), -110.0) << c.from << " -> " << c.to;
        EXPECT_LT(level_db(soxr_convert(input, c.from, c.to)), -110.0) << "the reference itself";
    }
}

} // namespace
} // namespace daw::audio_graph
