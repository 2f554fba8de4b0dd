/*
 * Runs the input ring hub against a fake audio backend, so the whole path from key to samples is
 * tested without hardware. A test acquires a ring by key, pushes interleaved samples in through
 * the backend's deliver_input, then takes the ring's consumer and compares what comes out. What
 * the hub did to its devices is read from the backend: open_input_streams gives the streams open
 * now, while input_stream_requests keeps earlier requests too, so comparing the two shows
 * reopening and closing. Releasing a key or dropping a ring closes no stream by itself in these
 * tests; gc does that.
 */
#include "daw/audio_graph/input_ring_hub.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "daw/audio_device/fake_audio_backend.hpp"

namespace daw::audio_graph {
namespace {

using audio_api::AudioError;
using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;
using audio_device::FakeAudioBackend;
using audio_device::FakeDevice;
using audio_device::InputRingKey;

FakeDevice input_device(std::string id, std::uint16_t channels, bool is_default = false) {
    FakeDevice d;
    d.info.id = AudioDeviceId{std::move(id)};
    d.info.max_channels = channels;
    d.info.direction = AudioDeviceDirection::Input;
    d.info.is_default = is_default;
    return d;
}

InputRingKey key_on(const std::string& device, std::uint16_t index, std::uint16_t count) {
    return {AudioDeviceId{device}, index, count};
}

// The vector is sized from readable() before the read, so one call takes all that is waiting. An
// empty ring gives an empty vector, which the tests use to show that nothing arrived.
std::vector<float> drain(InputRingConsumer& consumer) {
    std::vector<float> out(consumer.readable());
    consumer.read(out);
    return out;
}

class InputRingHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "card" is marked as the default, so keys without a device end up on it, while "usb" has
        // to be named.
        backend->add_device(input_device("card", 8, true));
        backend->add_device(input_device("usb", 2));
    }
    // Must stay above hub: members are initialised in declaration order, and hub's initialiser
    // takes this pointer.
    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    InputRingHub hub{backend, 48000};
};

TEST(InputRingCapacity, CoversFourBuffersOrFortyMillisecondsOfEveryChannel) {
    struct Case {
        std::uint32_t rate, buffer;
        std::uint16_t channels;
        std::size_t expected;
    };
    // The expected sizes are in samples and are powers of two. At 96000 Hz, 40 ms is 3840 frames,
    // times 2 channels is 7680, rounded up to 8192. With 8192-frame buffers the four buffers
    // decide instead: 4 * 8192 = 32768, far above the 3840 samples of 40 ms. All zeros still give
    // a usable ring of 4, not an empty one.
    const Case cases[] = {{48000, 512, 2, 4096}, {96000, 512, 2, 8192}, {44100, 512, 1, 2048},
                          {48000, 8192, 2, 32768}, {48000, 64, 6, 16384}, {0, 0, 0, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(input_ring_capacity(c.rate, c.buffer, c.channels), c.expected)
            << c.rate << " Hz, " << c.buffer << " frames, " << c.channels << " channels";
    }
}

TEST_F(InputRingHubTest, OpensOneStreamPerDeviceWithTheRequestedLayout) {
    auto first = hub.acquire(key_on("card", 2, 2));
    auto second = hub.acquire(key_on("card", 0, 1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(backend->open_input_streams(AudioDeviceId{"card"}), 1u);
    const auto requests = backend->input_stream_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The first key's range ends at 2 + 2 = 4, and the only request asks for 4 channels of the 8
    // the device has. The second key reads channel 0, which that stream already carries, so it
    // causes no second request.
    EXPECT_EQ(requests[0].config, (audio_device::DeviceConfig{48000, 512, 4}));
    EXPECT_EQ((*first)->native_channels(), 4);
    EXPECT_EQ((*first)->device_sample_rate(), 48000u);
    // 40 ms at 48000 Hz is 1920 frames, times 4 channels is 7680 samples, rounded up to 8192.
    EXPECT_EQ((*first)->capacity(), 8192u);

    // Both rings receive the whole interleaved stream.
    const std::vector<float> buffer = {1, 2, 3, 4, 5, 6, 7, 8};
    backend->deliver_input(AudioDeviceId{"card"}, buffer);
    auto a = (*first)->take_consumer();
    auto b = (*second)->take_consumer();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(drain(*a), buffer);
    EXPECT_EQ(drain(*b), buffer);
    // A ring gives its consumer away once; a second take yields nothing, which keeps a single
    // reader per ring.
    EXPECT_FALSE((*first)->take_consumer());
}

// Two things hold a stream open, a registered key and a living ring, and the test takes them away
// one at a time. gc may close the stream only after the last of them is gone.
TEST_F(InputRingHubTest, KeepsAStreamWhileAKeyOrALiveRingUsesIt) {
    const auto k1 = key_on("card", 0, 2);
    const auto k2 = key_on("card", 2, 2);
    auto r1 = hub.acquire(k1);
    auto r2 = hub.acquire(k2);
    ASSERT_TRUE(r1 && r2);

    hub.release(k1);
    // The arrow reaches the ring pointer inside the result, so this drops the test's hold on the
    // ring, not the result object.
    r1->reset();
    hub.gc();
    EXPECT_EQ(backend->open_input_streams(AudioDeviceId{"card"}), 1u) << "k2 is still registered";

    hub.release(k2);
    hub.gc();
    EXPECT_EQ(backend->open_input_streams(AudioDeviceId{"card"}), 1u) << "r2 is still alive";

    r2->reset();
    hub.gc();
    EXPECT_EQ(backend->open_input_streams(AudioDeviceId{"card"}), 0u);
    EXPECT_EQ(hub.open_streams(), 0u);
    EXPECT_TRUE(hub.active_keys_snapshot().empty());
}

TEST_F(InputRingHubTest, ReopensAStreamTheDeviceDropped) {
    auto old_ring = hub.acquire(key_on("usb", 0, 2));
    ASSERT_TRUE(old_ring);
    // The stream goes inactive while its key is still registered and its ring still alive.
    // Acquiring the same key must notice this and not hand back the dead ring.
    backend->set_input_streams_active(AudioDeviceId{"usb"}, false);
    auto new_ring = hub.acquire(key_on("usb", 0, 2));
    ASSERT_TRUE(new_ring);
    EXPECT_EQ(backend->input_stream_requests().size(), 2u);
    EXPECT_EQ(backend->open_input_streams(AudioDeviceId{"usb"}), 1u);
    const std::vector<float> buffer = {0.5f, 0.25f};
    backend->deliver_input(AudioDeviceId{"usb"}, buffer);
    auto fresh = (*new_ring)->take_consumer();
    auto stale = (*old_ring)->take_consumer();
    EXPECT_EQ(drain(*fresh), buffer);
    // The old ring stays valid because the test still holds it, but it is no longer fed: only the
    // ring of the replacement stream gets the buffer.
    EXPECT_TRUE(drain(*stale).empty());
}

TEST_F(InputRingHubTest, KeysWithoutADeviceShareTheDefaultStream) {
    const InputRingKey default_key{std::nullopt, 0, 2};
    auto a = hub.acquire(default_key);
    auto b = hub.acquire({std::nullopt, 4, 1});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(backend->input_stream_requests().size(), 1u);
    // The request carries no device either, so the choice of the default is left to the backend.
    EXPECT_FALSE(backend->input_stream_requests()[0].device.has_value());
    const auto keys = hub.active_keys_snapshot();
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_NE(std::ranges::find(keys, default_key), keys.end());
}

// When the default device cannot be looked up, a key without a device opens a
// stream that turns out to be on a device already streaming. The stream other
// tracks listen to must survive; the new one is closed and the ring shares it.
TEST_F(InputRingHubTest, ASecondStreamOnAnOpenDeviceNeverSilencesTheFirst) {
    auto tracked = hub.acquire(key_on("card", 0, 2));
    ASSERT_TRUE(tracked);
    backend->set_listing_failure(AudioError::io_error("listing unavailable"));
    auto other = hub.acquire({std::nullopt, 0, 2});
    ASSERT_TRUE(other) << other.error().display();
    // Two requests but one open stream: the second was really opened and then closed again, not
    // avoided beforehand.
    EXPECT_EQ(backend->input_stream_requests().size(), 2u);
    EXPECT_EQ(backend->open_input_streams(AudioDeviceId{"card"}), 1u);

    const std::vector<float> buffer(16, 0.125f);
    backend->deliver_input(AudioDeviceId{"card"}, buffer);
    auto first = (*tracked)->take_consumer();
    auto second = (*other)->take_consumer();
    EXPECT_EQ(drain(*first), buffer);
    EXPECT_EQ(drain(*second), buffer);
}

TEST_F(InputRingHubTest, ResetDropsEverythingAndOpensAtTheNewRate) {
    auto ring = hub.acquire(key_on("card", 0, 2));
    ASSERT_TRUE(ring);
    hub.reset_for_engine_sample_rate(96000);
    EXPECT_EQ(hub.engine_sample_rate(), 96000u);
    EXPECT_TRUE(hub.active_keys_snapshot().empty());
    EXPECT_EQ(backend->open_input_streams(AudioDeviceId{"card"}), 0u);

    auto consumer = (*ring)->take_consumer();
    ASSERT_TRUE(consumer);
    // With its stream closed the device has no taker for the buffer, hence the 0. The consumer of
    // the old ring can still be taken and simply stays empty.
    EXPECT_EQ(backend->deliver_input(AudioDeviceId{"card"}, std::vector<float>(8, 1.0f)), 0u);
    EXPECT_EQ(consumer->readable(), 0u);

    auto again = hub.acquire(key_on("card", 0, 2));
    ASSERT_TRUE(again);
    // Looks at the last request because the one made at 48000 before the reset is still in the
    // list.
    EXPECT_EQ(backend->input_stream_requests().back().config.sample_rate, 96000u);
}

TEST_F(InputRingHubTest, BackEndFailuresPassThroughUnchanged) {
    backend->fail_next_input_stream(AudioError::stream_build_failed("device busy"));
    auto failed = hub.acquire(key_on("card", 0, 2));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AudioError::stream_build_failed("device busy"));
    auto missing = hub.acquire(key_on("nowhere", 0, 2));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "audio device not found: nowhere");
    // Neither failed acquire may leave its key behind, or the hub would list keys that have no
    // stream.
    EXPECT_TRUE(hub.active_keys_snapshot().empty());
}

// A ring with room for only part of a buffer takes whole frames, so the
// channel order of every later frame stays intact.
TEST(InputRingHubFanout, WritesOnlyWholeFramesWhenTheRingIsNearlyFull) {
    auto backend = std::make_shared<FakeAudioBackend>();
    FakeDevice slow = input_device("slow", 3);
    slow.supported_rates = {100}; // 100 Hz, 1-frame buffers: a ring of 16 samples
    slow.buffer_frames = 1;
    backend->add_device(slow);
    InputRingHub hub(backend, 48000);
    auto ring = hub.acquire(key_on("slow", 0, 3));
    ASSERT_TRUE(ring);
    // 40 ms at 100 Hz is 4 frames, times 3 channels is 12 samples, rounded up to 16. As 16 is not
    // a multiple of 3, the ring cannot be filled with whole frames.
    ASSERT_EQ((*ring)->capacity(), 16u);
    std::vector<float> frames;
    for (int f = 0; f < 7; ++f) {
        // Each value names its place, frame * 10 + channel, so a shifted channel shows up in the
        // comparison.
        for (int c = 0; c < 3; ++c) frames.push_back(float(f * 10 + c));
    }
    backend->deliver_input(AudioDeviceId{"slow"}, frames);
    auto consumer = (*ring)->take_consumer();
    auto got = drain(*consumer);
    // Of the 21 samples offered, 5 frames or 15 samples fit, and the sixteenth slot stays free.
    // Had it taken 50, the first sample of frame 5, the next frame would be read one channel off.
    EXPECT_EQ(got, std::vector<float>(frames.begin(), frames.begin() + 15));
    backend->deliver_input(AudioDeviceId{"slow"}, std::vector<float>{70, 71, 72});
    EXPECT_EQ(drain(*consumer), (std::vector<float>{70, 71, 72}));
}

} // namespace
} // namespace daw::audio_graph
