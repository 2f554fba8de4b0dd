// The Rubber Band stretcher is checked by the properties a clip relies on, not
// by its samples: every call fills exactly the frames asked for, nothing on the
// rendering path touches the heap, pitch survives the stretch, and audio lands
// where the source-time map puts it after a seek.

#include "korvanel/audio_files/rubber_band_time_stretcher.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "daw/audio_graph/clip_stretch_runtime.hpp"
#include "daw/audio_graph/mapped_pcm_source.hpp"
#include "daw/testing/allocation_trap.hpp"
#include "daw/testing/heap_call_trap.hpp"

namespace korvanel::audio_files {
namespace {

using daw::audio_graph::ClipStretchRuntime;
using daw::audio_graph::MappedPcmSource;
using daw::audio_graph::SharedPcm;
using daw::audio_graph::SourceTimeMap;
using Preset = RubberBandTimeStretcher::Preset;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kMaxBlock = 8192;

struct StretchCase {
    Preset preset;
    double rate; // source frames per output frame
    // How far a click may land from its mapped frame. Stretching, Rubber Band
    // rebuilds a transient at the start of a synthesis hop: Rubber Band 3.1.2
    // puts clicks up to 16 ms early at rate 0.5 with its faster engine and up
    // to 7 ms early with the finer one, whose tonal audio lands within 1 ms.
    double click_tolerance_ms;
};

std::string case_name(const ::testing::TestParamInfo<StretchCase>& info) {
    const int percent = static_cast<int>(std::lround(info.param.rate * 100));
    return std::string(info.param.preset == Preset::Live ? "live" : "offline") + "_rate" + std::to_string(percent);
}

SharedPcm sine(double frequency, std::size_t frames) {
    auto pcm = std::make_shared<std::vector<float>>(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / kRate));
        (*pcm)[2 * i] = (*pcm)[2 * i + 1] = v;
    }
    return pcm;
}

// The warped player as the clip layer builds it: one segment at a fixed rate.
struct WarpedPlayer {
    RubberBandTimeStretcher* stretcher = nullptr;
    std::optional<MappedPcmSource> source;

    WarpedPlayer(Preset preset, double rate, SharedPcm pcm) {
        auto owned = std::make_unique<RubberBandTimeStretcher>(kRate, preset, kMaxBlock);
        stretcher = owned.get();
        auto map = SourceTimeMap::create({{0, std::uint64_t{1} << 40, 0.0, rate}});
        EXPECT_TRUE(map);
        source.emplace(std::move(*map), ClipStretchRuntime(std::move(owned), kMaxBlock),
                       daw::audio_graph::SourceGainShape{}, std::vector<float>(2 * kMaxBlock), "warped", std::move(pcm));
    }

    // Renders `frames` timeline frames from `start` in 512-frame blocks; the left channel.
    std::vector<float> render(std::uint64_t start, std::size_t frames) {
        std::vector<float> left;
        std::vector<float> block(2 * 512);
        for (std::size_t done = 0; done < frames; done += 512) {
            std::fill(block.begin(), block.end(), 0.0f);
            source->render(start + done, kRate, block);
            for (std::size_t i = 0; i < 512; ++i) left.push_back(block[2 * i]);
        }
        return left;
    }
};

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / double(length));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The frequency of the strongest spectral peak, Hann-windowed, refined between bins.
double peak_frequency(const std::vector<float>& signal, std::size_t first, std::size_t size) {
    std::vector<std::complex<double>> spectrum(size);
    for (std::size_t i = 0; i < size; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(size));
        spectrum[i] = signal[first + i] * window;
    }
    fft(spectrum);
    std::size_t best = 1;
    for (std::size_t k = 1; k < size / 2; ++k) {
        if (std::abs(spectrum[k]) > std::abs(spectrum[best])) best = k;
    }
    const double a = std::log(std::abs(spectrum[best - 1]));
    const double b = std::log(std::abs(spectrum[best]));
    const double c = std::log(std::abs(spectrum[best + 1]));
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return (double(best) + offset) * kRate / double(size);
}

class RubberBandStretch : public ::testing::TestWithParam<StretchCase> {
protected:
    void SetUp() override { heap_calls_counted_ = daw::testing::install_heap_call_trap(); }
    bool heap_calls_counted_ = false;
};

class RubberBandCallSizes : public RubberBandStretch {};

// Call sizes as the mixer makes them: mostly up to a block, some up to the
// largest chunk. After the pre-roll every frame is produced in time, at every
// rate the clips allow.
TEST_P(RubberBandCallSizes, FillsExactlyTheFramesAskedForWithoutTouchingTheHeap) {
    const StretchCase& c = GetParam();
    RubberBandTimeStretcher* stretcher = nullptr;
    auto owned = std::make_unique<RubberBandTimeStretcher>(kRate, c.preset, kMaxBlock);
    stretcher = owned.get();
    ClipStretchRuntime runtime(std::move(owned), kMaxBlock);
    const SharedPcm pcm = sine(440.0, 30 * kRate);
    std::mt19937 random(17);
    std::uniform_int_distribution<std::size_t> small(1, 1024);
    std::uniform_int_distribution<std::size_t> large(1025, kMaxBlock);
    std::vector<float> output(2 * kMaxBlock);

    const std::size_t heap_calls = daw::testing::realtime_heap_calls();
    daw::testing::ExpectNoAllocation no_new;
    const std::size_t lookahead = stretcher->latency().input_frames;
    std::int64_t position = 48000;
    {
        daw::testing::RealtimeSection realtime;
        daw::audio_graph::fill_from_pcm(*pcm, position - static_cast<std::int64_t>(lookahead), runtime.input().first(2 * lookahead));
        stretcher->seek_preroll(runtime.input().first(2 * lookahead), c.rate);
    }
    for (int call = 0; call < 1000; ++call) {
        const std::size_t frames = call % 10 == 9 ? large(random) : small(random);
        const std::span<float> out = std::span<float>(output).first(2 * frames);
        std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
        {
            daw::testing::RealtimeSection realtime;
            position += static_cast<std::int64_t>(runtime.process_block_realtime(out, *pcm, position, c.rate));
        }
        for (float sample : out) ASSERT_FALSE(std::isnan(sample)) << "call " << call << " left a frame unwritten";
    }
    EXPECT_EQ(stretcher->underrun_frames(), 0u);
    EXPECT_EQ(stretcher->overflow_frames(), 0u);
    {
        daw::testing::RealtimeSection realtime;
        runtime.reset_realtime();
    }
    if (!heap_calls_counted_) GTEST_SKIP() << daw::testing::kNoHeapCallTrap;
    EXPECT_EQ(daw::testing::realtime_heap_calls(), heap_calls) << "malloc or free while rendering";
}

TEST_P(RubberBandStretch, KeepsThePitchOfASine) {
    const StretchCase& c = GetParam();
    WarpedPlayer player(c.preset, c.rate, sine(1000.0, 4 * kRate));
    const std::vector<float> left = player.render(0, 60 * 512);
    const double frequency = peak_frequency(left, 8192, 16384);
    EXPECT_NEAR(frequency, 1000.0, 10.0);
    EXPECT_EQ(player.stretcher->underrun_frames(), 0u);
}

// Clicks every second of source; after a seek each lands where the map puts it
// (within 5 ms unless stretching), the first one inside the pre-roll's
// read-ahead. A stretcher fed without its latency misses by 200 ms or more.
TEST_P(RubberBandStretch, PlacesAudioWhereTheMapPutsItAfterASeek) {
    const StretchCase& c = GetParam();
    const std::uint64_t seek = 24000;
    const auto seek_source = static_cast<std::size_t>(std::llround(c.rate * double(seek)));
    auto pcm = std::make_shared<std::vector<float>>(2 * (seek_source + 5 * kRate));
    std::vector<std::size_t> clicks;
    for (std::size_t k = 0; k < 4; ++k) clicks.push_back(seek_source + 2400 + k * kRate);
    for (std::size_t frame : clicks) (*pcm)[2 * frame] = (*pcm)[2 * frame + 1] = 1.0f;
    WarpedPlayer player(c.preset, c.rate, pcm);
    const auto length = static_cast<std::size_t>(double(clicks.back() - seek_source) / c.rate) + kRate / 2;
    const std::vector<float> left = player.render(seek, length);
    for (std::size_t frame : clicks) {
        const double expected = double(frame) / c.rate - double(seek);
        const auto from = static_cast<std::size_t>(std::max(0.0, expected - 0.1 * kRate));
        const auto to = std::min(left.size(), static_cast<std::size_t>(expected + 0.1 * kRate));
        std::size_t loudest = from;
        for (std::size_t i = from; i < to; ++i) {
            if (std::abs(left[i]) > std::abs(left[loudest])) loudest = i;
        }
        EXPECT_NEAR(double(loudest), expected, c.click_tolerance_ms * kRate / 1000) << "click at source frame " << frame;
    }
    EXPECT_EQ(player.stretcher->underrun_frames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Presets, RubberBandStretch,
                         ::testing::Values(StretchCase{Preset::Live, 0.5, 17.0}, StretchCase{Preset::Live, 1.0, 5.0},
                                           StretchCase{Preset::Live, 1.9, 5.0}, StretchCase{Preset::Offline, 0.5, 8.0},
                                           StretchCase{Preset::Offline, 1.9, 5.0}),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Presets, RubberBandCallSizes,
                         ::testing::Values(StretchCase{Preset::Live, 0.25, 0}, StretchCase{Preset::Live, 0.5, 0},
                                           StretchCase{Preset::Live, 1.0, 0}, StretchCase{Preset::Live, 1.9, 0},
                                           StretchCase{Preset::Live, 4.0, 0}, StretchCase{Preset::Offline, 0.25, 0},
                                           StretchCase{Preset::Offline, 4.0, 0}),
                         case_name);

// The rate may change with every call (tempo ramps, marker segments): ratio
// changes never touch the heap and every frame is still written.
TEST(RubberBandStretcher, RateChangesOnEveryCallStayOffTheHeap) {
    const bool heap_calls_counted = daw::testing::install_heap_call_trap();
    for (Preset preset : {Preset::Live, Preset::Offline}) {
        auto owned = std::make_unique<RubberBandTimeStretcher>(kRate, preset, kMaxBlock);
        ClipStretchRuntime runtime(std::move(owned), kMaxBlock);
        const SharedPcm pcm = sine(440.0, 10 * kRate);
        std::mt19937 random(5);
        std::uniform_real_distribution<double> rate(0.2, 4.5);
        std::vector<float> output(2 * 512);
        const std::size_t heap_calls = daw::testing::realtime_heap_calls();
        daw::testing::ExpectNoAllocation no_new;
        std::int64_t position = 0;
        for (int call = 0; call < 300; ++call) {
            std::fill(output.begin(), output.end(), std::numeric_limits<float>::quiet_NaN());
            daw::testing::RealtimeSection realtime;
            if (call % 100 == 0) {
                runtime.reset_realtime();
                runtime.stretcher().seek_preroll(runtime.input().first(2 * 1000), rate(random));
            }
            position += static_cast<std::int64_t>(runtime.process_block_realtime(output, *pcm, position, rate(random)));
            for (float sample : output) ASSERT_FALSE(std::isnan(sample));
        }
        if (heap_calls_counted) {
            EXPECT_EQ(daw::testing::realtime_heap_calls(), heap_calls);
        }
    }
    if (!heap_calls_counted) GTEST_SKIP() << daw::testing::kNoHeapCallTrap;
}

} // namespace
} // namespace korvanel::audio_files
