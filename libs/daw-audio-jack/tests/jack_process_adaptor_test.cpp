// The JACK process adaptor without a server: deinterleaving a rendered block
// into the port buffers and interleaving captured ports, at every size up to
// JACK's largest buffer, without allocating.

#include "daw/audio_jack/jack_process_adaptor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "daw/testing/allocation_trap.hpp"

namespace daw::audio_jack {
namespace {

// Sample (frame f, channel c) of the test signal.
float coded(std::uint32_t f, std::size_t c) { return float(f) + float(c) / 100.0f; }

// Owns one buffer per channel along with the pointer list that process() takes. The pointers aim
// into the heap storage of `buffers`, so a copied Ports would still write to the original's
// samples; each test builds its own in place.
struct Ports {
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    Ports(std::size_t channels, std::uint32_t frames, float fill) : buffers(channels, std::vector<float>(frames, fill)) {
        for (auto& b : buffers) pointers.push_back(b.data());
    }
};

// The callback writes the coded signal interleaved and process() has to spread it over the ports,
// so coded(3, 1) = 3.01 must end up at index 3 of port 1. Both sides compute the value with the
// same function, which is why exact float equality works.
TEST(JackRenderAdaptor, DeinterleavesEveryChannelAtEverySize) {
    for (const std::uint16_t channels : {1, 2, 8, 32}) {
        for (const std::uint32_t frames : {1u, 64u, 256u, kJackMaxBufferFrames}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
            // Shared with the callback, which the adaptor keeps, so the test can read what the
            // callback saw after process() returns.
            auto seen = std::make_shared<std::pair<std::uint32_t, std::size_t>>();
            JackRenderAdaptor adaptor(channels, [seen](std::span<float> out, std::uint32_t n, audio_device::CallbackTiming t) noexcept {
                *seen = {n, out.size()};
                // A timing that carries either time leaves the block unwritten, and the comparison
                // below then fails for any block of more than one sample. This is how the test
                // requires an empty timing.
                if (t.callback_time || t.playback_time) return;
                // The span carries only a total, so the channel count follows from it: 512 samples
                // over 256 frames are 2 channels.
                const std::size_t ch = out.size() / n;
                for (std::uint32_t f = 0; f < n; ++f) {
                    for (std::size_t c = 0; c < ch; ++c) out[f * ch + c] = coded(f, c);
                }
            });
            // No coded sample is negative, so a port sample that process() skipped still holds -1
            // and is noticed.
            Ports ports(channels, frames, -1.0f);
            DAW_EXPECT_NO_ALLOCATION(adaptor.process(ports.pointers, frames));
            EXPECT_EQ(seen->first, frames);
            EXPECT_EQ(seen->second, std::size_t(frames) * channels);
            // One flag collects all the comparisons, so a wrong block gives one failure instead of
            // one for each sample.
            bool exact = true;
            for (std::size_t c = 0; c < channels; ++c) {
                for (std::uint32_t f = 0; f < frames; ++f) exact = exact && ports.buffers[c][f] == coded(f, c);
            }
            EXPECT_TRUE(exact);
        }
    }
}

// The cases share one adaptor and run in order, so pause state and scratch contents carry over
// from one to the next.
TEST(JackRenderAdaptor, SilenceWhenTheBlockIsTooLargePausedOrLeftUnwritten) {
    auto calls = std::make_shared<int>(0);
    auto write = std::make_shared<bool>(true);
    JackRenderAdaptor adaptor(2, [calls, write](std::span<float> out, std::uint32_t, audio_device::CallbackTiming) noexcept {
        ++*calls;
        if (*write) std::fill(out.begin(), out.end(), 0.5f);
    });
    struct Case {
        const char* name;
        std::uint32_t frames;
        bool paused;
        bool callback_writes;
        int calls;
    } const cases[] = {
        {"a block larger than the scratch is silence without a call", kJackMaxBufferFrames + 1, false, true, 0},
        {"a paused adaptor writes silence without a call", 256, true, true, 0},
        {"samples the callback leaves alone are silence, not the last block", 256, false, false, 1},
    };
    // Without this first block the last case could not tell a cleared scratch from one that was
    // never used. The two cases in between make no callback, so the 0.5 would still show there.
    Ports warm(2, 256, 0.0f);
    adaptor.process(warm.pointers, 256); // leaves 0.5 in the scratch
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *calls = 0;
        *write = c.callback_writes;
        // Set in every case, false included, because the last case needs the adaptor running again
        // after the paused one.
        adaptor.set_paused(c.paused);
        // Starting from -1 separates silence that was written from ports that were left alone: all
        // `frames` samples of each port must turn to 0, also in the oversized block.
        Ports ports(2, c.frames, -1.0f);
        DAW_EXPECT_NO_ALLOCATION(adaptor.process(ports.pointers, c.frames));
        EXPECT_EQ(*calls, c.calls);
        for (const auto& b : ports.buffers) EXPECT_EQ(std::count(b.begin(), b.end(), 0.0f), std::ptrdiff_t(c.frames));
    }
}

TEST(JackCaptureAdaptor, InterleavesThePortsInChannelOrder) {
    for (const std::uint16_t channels : {1, 2, 8}) {
        for (const std::uint32_t frames : {1u, 256u, kJackMaxBufferFrames}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
            auto received = std::make_shared<std::vector<float>>();
            auto received_channels = std::make_shared<std::uint16_t>(0);
            // The callback's assign() runs inside the allocation trap. With room reserved
            // beforehand, for example 2048 floats for 8 channels of 256 frames, it only copies.
            received->reserve(std::size_t(frames) * channels);
            JackCaptureAdaptor adaptor(channels, [received, received_channels](std::span<const float> in, std::uint16_t ch,
                                                                                  audio_device::CallbackTiming) {
                received->assign(in.begin(), in.end());
                *received_channels = ch;
            });
            Ports ports(channels, frames, 0.0f);
            for (std::size_t c = 0; c < channels; ++c) {
                for (std::uint32_t f = 0; f < frames; ++f) ports.buffers[c][f] = coded(f, c);
            }
            // A vector of float* does not convert to one of const float*, so the pointers are
            // copied, outside the trap because the copy allocates.
            const std::vector<const float*> in(ports.pointers.begin(), ports.pointers.end());
            DAW_EXPECT_NO_ALLOCATION(adaptor.process(in, frames));
            ASSERT_EQ(received->size(), std::size_t(frames) * channels);
            EXPECT_EQ(*received_channels, channels);
            bool exact = true;
            for (std::uint32_t f = 0; f < frames; ++f) {
                // With 2 channels, frame 3 of channel 1 is expected at index 3 * 2 + 1 = 7. The
                // size assertion above keeps these indexes in range.
                for (std::size_t c = 0; c < channels; ++c) exact = exact && (*received)[f * channels + c] == coded(f, c);
            }
            EXPECT_TRUE(exact);
        }
    }
}

// The buffers hold one frame more than the maximum, so the same ports also serve the 256-frame
// blocks. The last call must reach the callback, which shows that neither the oversized block nor
// the pause has a lasting effect.
TEST(JackCaptureAdaptor, DropsBlocksTooLargeOrPaused) {
    auto calls = std::make_shared<int>(0);
    JackCaptureAdaptor adaptor(2, [calls](std::span<const float>, std::uint16_t, audio_device::CallbackTiming) { ++*calls; });
    Ports big(2, kJackMaxBufferFrames + 1, 0.0f);
    const std::vector<const float*> in(big.pointers.begin(), big.pointers.end());
    adaptor.process(in, kJackMaxBufferFrames + 1);
    EXPECT_EQ(*calls, 0);
    adaptor.set_paused(true);
    adaptor.process(in, 256);
    EXPECT_EQ(*calls, 0);
    adaptor.set_paused(false);
    adaptor.process(in, 256);
    EXPECT_EQ(*calls, 1);
}

} // namespace
} // namespace daw::audio_jack
