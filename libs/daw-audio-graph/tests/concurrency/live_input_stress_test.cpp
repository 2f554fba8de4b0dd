// The device thread fills the rings while the audio thread drains them and a
// control thread registers and drops other rings on the same stream. Frames
// must arrive whole and in order (some may be dropped while the fan-out is
// busy), and a source rendering the ring must keep its channels paired.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/audio_graph/audio_interface_input_source.hpp"
#include "daw/audio_graph/input_ring_hub.hpp"

namespace daw::audio_graph {
namespace {

using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;
using audio_device::FakeAudioBackend;
using audio_device::FakeDevice;
using audio_device::InputRingKey;

constexpr std::size_t kBuffers = 4000;
constexpr std::size_t kFramesPerBuffer = 32;

std::shared_ptr<FakeAudioBackend> stereo_card() {
    auto backend = std::make_shared<FakeAudioBackend>();
    FakeDevice d;
    d.info.id = AudioDeviceId{"card"};
    d.info.max_channels = 2;
    d.info.direction = AudioDeviceDirection::Input;
    backend->add_device(d);
    return backend;
}

// Frame n (from 1) carries (n, -n).
void run_device(FakeAudioBackend& backend, std::atomic<bool>& done) {
    std::vector<float> buffer(2 * kFramesPerBuffer);
    std::size_t n = 1;
    for (std::size_t b = 0; b < kBuffers; ++b) {
        for (std::size_t f = 0; f < kFramesPerBuffer; ++f, ++n) {
            buffer[2 * f] = float(n);
            buffer[2 * f + 1] = -float(n);
        }
        backend.deliver_input(AudioDeviceId{"card"}, buffer);
        if (b % 8 == 0) std::this_thread::yield();
    }
    done.store(true);
}

void churn_rings(InputRingHub& hub, std::atomic<bool>& done) {
    const InputRingKey other{AudioDeviceId{"card"}, 1, 1};
    while (!done.load()) {
        auto ring = hub.acquire(other);
        ASSERT_TRUE(ring);
        hub.release(other);
        ring->reset();
        hub.gc();
    }
}

TEST(LiveInputStress, FramesArriveWholeAndInOrderWhileRingsComeAndGo) {
    auto backend = stereo_card();
    InputRingHub hub(backend, 48000);
    const InputRingKey key{AudioDeviceId{"card"}, 0, 2};
    auto ring = hub.acquire(key);
    ASSERT_TRUE(ring);
    auto consumer = (*ring)->take_consumer();
    ASSERT_TRUE(consumer);

    std::atomic<bool> done{false};
    std::thread device(run_device, std::ref(*backend), std::ref(done));
    std::atomic<bool> control_done{false};
    std::thread control([&] { churn_rings(hub, control_done); });

    std::vector<float> block(2 * 48);
    float last = 0;
    std::size_t received = 0;
    while (!done.load() || consumer->readable() > 0) {
        const std::size_t got = consumer->read(block);
        ASSERT_EQ(got % 2, 0u) << "a frame was split";
        for (std::size_t i = 0; i < got; i += 2) {
            ASSERT_EQ(block[i + 1], -block[i]);
            ASSERT_GT(block[i], last);
            last = block[i];
        }
        received += got / 2;
        if (got == 0) std::this_thread::yield();
    }
    control_done.store(true);
    device.join();
    control.join();
    EXPECT_GT(received, 0u);
    EXPECT_LE(received, kBuffers * kFramesPerBuffer);
}

TEST(LiveInputStress, ASourceKeepsItsChannelsPairedUnderConcurrentInput) {
    for (std::uint32_t engine_rate : {48000u, 44100u}) {
        auto backend = stereo_card();
        InputRingHub hub(backend, 48000);
        const InputRingKey key{AudioDeviceId{"card"}, 0, 2};
        auto ring = hub.acquire(key);
        ASSERT_TRUE(ring);
        auto made = AudioInterfaceInputSource::create(*ring, key, engine_rate);
        ASSERT_TRUE(made);
        std::atomic<bool> done{false};
        std::thread device(run_device, std::ref(*backend), std::ref(done));
        std::vector<float> block(2 * 64);
        std::size_t blocks = 0;
        while (!done.load() || blocks < 100) {
            std::fill(block.begin(), block.end(), 0.0f);
            (*made)->render(0, engine_rate, block);
            for (std::size_t i = 0; i < block.size(); i += 2) {
                // The sinc converter filters both channels alike; at the device
                // rate the pair is copied as is.
                ASSERT_NEAR(block[i + 1], -block[i], 1e-3f * (1.0f + std::abs(block[i])));
            }
            ++blocks;
            std::this_thread::yield();
        }
        device.join();
    }
}

} // namespace
} // namespace daw::audio_graph
