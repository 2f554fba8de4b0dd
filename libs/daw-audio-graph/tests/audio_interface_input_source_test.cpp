#include "daw/audio_graph/audio_interface_input_source.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/audio_graph/input_ring_hub.hpp"
#include "daw/testing/allocation_trap.hpp"

namespace daw::audio_graph {
namespace {

using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;
using audio_device::FakeAudioBackend;
using audio_device::FakeDevice;
using audio_device::InputRingKey;

// A live input on a fake device: the test delivers device buffers and renders
// engine blocks.
struct LiveInput {
    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    std::optional<InputRingHub> hub;
    InputRingKey key;

    LiveInput(std::uint16_t device_channels, std::uint32_t device_rate, std::uint32_t engine_rate,
              InputRingKey ring_key)
        : key(std::move(ring_key)) {
        FakeDevice d;
        d.info.id = AudioDeviceId{"card"};
        d.info.max_channels = device_channels;
        d.info.direction = AudioDeviceDirection::Input;
        d.info.is_default = true;
        d.supported_rates = {device_rate};
        backend->add_device(d);
        hub.emplace(backend, engine_rate);
    }

    std::shared_ptr<InputRing> ring() {
        auto r = hub->acquire(key);
        EXPECT_TRUE(r) << r.error().display();
        return *r;
    }

    std::unique_ptr<AudioInterfaceInputSource> source(std::uint32_t engine_rate) {
        auto made = AudioInterfaceInputSource::create(ring(), key, engine_rate);
        EXPECT_TRUE(made) << made.error().display();
        return std::move(*made);
    }

    void deliver(const std::vector<float>& interleaved) { backend->deliver_input(AudioDeviceId{"card"}, interleaved); }
};

// `frames` frames of `channels` channels; sample (f, c) = base + f + c / 10.
std::vector<float> coded_frames(std::size_t frames, std::uint16_t channels, float base) {
    std::vector<float> out;
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint16_t c = 0; c < channels; ++c) out.push_back(base + float(f) + float(c) / 10.0f);
    }
    return out;
}

std::vector<float> render(AudioInterfaceInputSource& source, std::uint32_t rate, std::size_t frames) {
    std::vector<float> block(2 * frames, 0.0f);
    DAW_EXPECT_NO_ALLOCATION(source.render(0, rate, block));
    return block;
}

TEST(AudioInterfaceInputSource, PicksAChannelOrAnAdjacentPairAtTheDeviceRate) {
    struct Case {
        const char* name;
        std::uint16_t native, index, count;
        float left, right; // channel offsets picked
        bool warns;
    };
    const Case cases[] = {
        {"mono key", 4, 2, 1, 0.2f, 0.2f, false},
        {"pair", 4, 1, 2, 0.1f, 0.2f, false},
        {"wide key plays its first two", 4, 0, 4, 0.0f, 0.1f, false},
        {"pair past the stream", 2, 2, 2, 0.1f, 0.1f, true},
        {"last channel of a pair missing", 3, 2, 2, 0.2f, 0.2f, true},
    };
    for (const Case& c : cases) {
        LiveInput live(c.native, 48000, 48000, {std::nullopt, c.index, c.count});
        ::testing::internal::CaptureStderr();
        auto source = live.source(48000);
        const std::string warning = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(!warning.empty(), c.warns) << c.name;
        // The stream opens with index + count channels, as many as the device has.
        const auto native = std::min<std::uint16_t>(c.native, c.index + c.count);
        live.deliver(coded_frames(8, native, 100.0f));
        const auto block = render(*source, 48000, 8);
        for (std::size_t k = 0; k < 8; ++k) {
            EXPECT_FLOAT_EQ(block[2 * k], 100.0f + float(k) + c.left) << c.name << " frame " << k;
            EXPECT_FLOAT_EQ(block[2 * k + 1], 100.0f + float(k) + c.right) << c.name << " frame " << k;
        }
    }
}

TEST(AudioInterfaceInputSource, WarnsWithTheDeviceAndTheClampedPick) {
    LiveInput live(2, 48000, 48000, {AudioDeviceId{"card"}, 2, 2});
    ::testing::internal::CaptureStderr();
    auto source = live.source(48000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[mixer-input] WARNING: channel selection out of range: device=Some(\"card\") requested ch_index=2 "
              "ch_count=2 but device opened at 2 channels — pick will be clamped (= 全 channel 同じ音になる症状の原因)\n");
    EXPECT_EQ(source->debug_label(), "AudioInterfaceInput(device=Some(\"card\"), ch=2+2, sr=48000 -> 48000)");
    EXPECT_EQ(source->latency_samples(), 512u);
    EXPECT_FALSE(source->transport_gated());
}

TEST(AudioInterfaceInputSource, RefusesATakenConsumerAndAZeroRate) {
    LiveInput live(2, 48000, 48000, {std::nullopt, 0, 2});
    auto ring = live.ring();
    ASSERT_TRUE(AudioInterfaceInputSource::create(ring, live.key, 48000));
    auto second = AudioInterfaceInputSource::create(ring, live.key, 48000);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "input ring consumer already taken");

    LiveInput dead(2, 0, 48000, {std::nullopt, 0, 2});
    auto zero = AudioInterfaceInputSource::create(dead.ring(), dead.key, 48000);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().kind, AudioInterfaceInputError::Kind::ResamplerInit);
    EXPECT_EQ(zero.error().detail, "invalid sample rate: input=0, output=48000");
    EXPECT_EQ(zero.error().display(), "input resampler initialisation failed: invalid sample rate: input=0, output=48000");
}

// An input that runs dry fades out over its last 32 frames (or all it had),
// stays silent, and fades back in over 32 frames once data flows again, even
// across blocks.
TEST(AudioInterfaceInputSource, FadesAroundAnUnderrun) {
    LiveInput live(2, 48000, 48000, {std::nullopt, 0, 2});
    auto source = live.source(48000);
    live.deliver(std::vector<float>(2 * 40, 1.0f));
    const auto dry = render(*source, 48000, 64);
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(dry[2 * k], 1.0f) << k;
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_FLOAT_EQ(dry[2 * (8 + i)], 1.0f - float(i) / 32.0f) << i;
        EXPECT_FLOAT_EQ(dry[2 * (8 + i) + 1], 1.0f - float(i) / 32.0f) << i;
    }
    for (std::size_t k = 40; k < 64; ++k) EXPECT_EQ(dry[2 * k], 0.0f) << k;

    live.deliver(std::vector<float>(2 * 64, 1.0f));
    const auto first = render(*source, 48000, 16);
    const auto second = render(*source, 48000, 16);
    const auto third = render(*source, 48000, 16);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(first[2 * i], float(i) / 32.0f) << i;
        EXPECT_FLOAT_EQ(second[2 * i + 1], float(16 + i) / 32.0f) << i;
        EXPECT_EQ(third[2 * i], 1.0f);
    }

    // A short underrun fades over the frames it had.
    render(*source, 48000, 16); // the last 16 of the 64
    live.deliver(std::vector<float>(2 * 4, 1.0f));
    const auto short_run = render(*source, 48000, 8);
    EXPECT_EQ(std::vector<float>(short_run.begin(), short_run.begin() + 8),
              (std::vector<float>{1, 1, 0.75f, 0.75f, 0.5f, 0.5f, 0.25f, 0.25f}));
}

// Blocks longer than the source's 4096-frame buffers never write past them:
// at the device rate the first 4096 frames play, with conversion nothing does.
TEST(AudioInterfaceInputSource, BlocksLongerThanItsBuffersStayInBounds) {
    for (std::uint32_t engine_rate : {48000u, 44100u}) {
        LiveInput live(2, 48000, 48000, {std::nullopt, 0, 2});
        auto source = live.source(engine_rate);
        live.deliver(std::vector<float>(2 * 2000, 0.5f));
        const auto block = render(*source, engine_rate, 8192);
        // All 2000 frames play, the last 31 faded out by the underrun after them.
        const auto sounding = static_cast<std::size_t>(std::count(block.begin(), block.end(), 0.5f));
        EXPECT_EQ(sounding, engine_rate == 48000 ? 2u * (2000 - 31) : 0u);
        EXPECT_EQ(std::count(block.begin() + 2 * 4096, block.end(), 0.0f), 2 * 4096);
    }
}

// At differing rates the ring is steered toward half full: an input that starts
// nearly full at exactly the nominal rate drains to the middle and stays there;
// the sine passes through unchanged in level.
TEST(AudioInterfaceInputSource, ConvertsRatesAndSteersTheRingTowardHalfFull) {
    LiveInput live(2, 44100, 48000, {std::nullopt, 0, 2});
    auto ring = live.ring();
    const std::size_t capacity = ring->capacity();
    auto made = AudioInterfaceInputSource::create(ring, live.key, 48000);
    ASSERT_TRUE(made);
    AudioInterfaceInputSource& source = **made;

    std::size_t produced_frames = 0;
    auto push_frames = [&](std::size_t frames) {
        std::vector<float> buffer;
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = float(0.5 * std::sin(2 * std::numbers::pi * 441.0 * double(produced_frames + i) / 44100.0));
            buffer.push_back(v);
            buffer.push_back(-v);
        }
        produced_frames += frames;
        live.deliver(buffer);
    };
    push_frames(capacity / 2 * 9 / 10); // 90 % full
    const std::size_t block = 256;
    double owed = 0;
    double peak = 0;
    double early_ratio = 0;
    for (int b = 0; b < 3000; ++b) {
        owed += double(block) * 44100.0 / 48000.0;
        const auto whole = static_cast<std::size_t>(owed);
        owed -= double(whole);
        push_frames(whole);
        const auto out = render(source, 48000, block);
        if (b > 2000) {
            for (std::size_t k = 0; k < block; ++k) {
                peak = std::max(peak, double(std::abs(out[2 * k])));
                ASSERT_FLOAT_EQ(out[2 * k + 1], -out[2 * k]);
            }
        }
        if (b == 100) early_ratio = source.resampler().smoothed_ratio();
    }
    // Above half full the ratio dips (more input per chunk), by at most 0.5 %.
    EXPECT_LT(early_ratio, 0.999);
    EXPECT_GE(early_ratio, 0.995);
    // Settled: the steering target 1 + (0.5 - fill) is reached only at half full.
    EXPECT_NEAR(source.resampler().smoothed_ratio(), 1.0, 0.0005);
    EXPECT_NEAR(peak, 0.5, 0.01);
}

} // namespace
} // namespace daw::audio_graph
