// The JACK back end against a server of the test's own, for what must change
// or end a server: a new buffer size, the server going away, and the native
// device-change source (alone on the server, so no other test's card adds a
// notification).

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daw/audio_device/device_event_subscriber.hpp"
#include "daw/audio_device/manual_device_event_clock.hpp"
#include "daw/audio_jack/testing/fake_jack_card.hpp"
#include "daw/audio_jack/testing/private_jack_server.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"

namespace daw::audio_jack {
namespace {

using namespace std::chrono_literals;
using audio_device::AudioDeviceDirection;
using audio_device::CallbackTiming;
using testing::PrivateJackServer;
using testing::unique_client_name;

using daw::testing::eventually;

std::shared_ptr<JackAudioBackend> backend_on(const testing::JackServerProcess& server) {
    return std::make_shared<JackAudioBackend>(JackBackendOptions{server.name(), unique_client_name("korvanel-test")});
}

auto silent_stream(JackAudioBackend& backend) {
    return backend.start_stream(std::nullopt, {48000, 256, 2}, [](std::span<float> out, std::uint32_t, CallbackTiming) noexcept {
        std::fill(out.begin(), out.end(), 0.0f);
    });
}

TEST_F(PrivateJackServer, TheStreamFollowsAServerBufferChange) {
    auto backend = backend_on(*server);
    auto frames_seen = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto opened = backend->start_stream(std::nullopt, {48000, 256, 2},
                                        [frames_seen](std::span<float> out, std::uint32_t frames, CallbackTiming) noexcept {
                                            std::fill(out.begin(), out.end(), 0.0f);
                                            frames_seen->store(frames);
                                        });
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->config.buffer_frames, 256u);
    ASSERT_TRUE(server->set_buffer_size(512));
    EXPECT_TRUE(eventually([&] { return opened->stream->buffer_frames() == 512; }));
    EXPECT_TRUE(eventually([&] { return frames_seen->load() == 512; })) << "the callback receives the new size";
    EXPECT_TRUE(opened->stream->is_active());
}

TEST_F(PrivateJackServer, TheServerGoingAwayClearsTheLivenessFlagAndTheHandleStillDrops) {
    auto backend = backend_on(*server);
    auto opened = silent_stream(*backend);
    ASSERT_TRUE(opened) << opened.error().display();
    const auto alive = opened->stream->liveness_token();
    server->stop();
    EXPECT_TRUE(eventually([&] { return !alive->load(); }));
    EXPECT_FALSE(opened->stream->is_active());
    opened->stream.reset(); // returns although the server is gone
    EXPECT_FALSE(backend->list_devices(AudioDeviceDirection::Output));
}

// libjack frees every client still open at the first open after a shutdown;
// the back end closes them itself first, so the dead stream, and a
// device-change client on the same server, drop safely after a new stream
// has opened on the server that came back.
TEST_F(PrivateJackServer, AServerThatComesBackTakesANewStreamAndTheDeadOnesStillDrop) {
    auto backend = backend_on(*server);
    auto dead = silent_stream(*backend);
    ASSERT_TRUE(dead) << dead.error().display();
    auto changes = std::make_shared<std::atomic<int>>(0);
    auto source = backend->start_device_change_source([changes] { changes->fetch_add(1); });
    ASSERT_TRUE(source) << source.error();
    const auto alive = dead->stream->liveness_token();

    server->stop();
    ASSERT_TRUE(eventually([&] { return !alive->load() && changes->load() > 0; }));
    ASSERT_TRUE(server->restart()) << "the server did not come back";

    auto blocks = std::make_shared<std::atomic<int>>(0);
    auto opened = backend->start_stream(std::nullopt, {48000, 256, 2},
                                        [blocks](std::span<float> out, std::uint32_t, CallbackTiming) noexcept {
                                            std::fill(out.begin(), out.end(), 0.0f);
                                            blocks->fetch_add(1);
                                        });
    ASSERT_TRUE(opened) << opened.error().display();
    dead->stream.reset();
    source->reset();
    EXPECT_TRUE(eventually([&] { return blocks->load() > 10; })) << "the new stream plays";
    EXPECT_TRUE(opened->stream->is_active());
}

// A server that stops reading its clients' requests would hold a close for
// ever: the drop goes on after the time limit and says so.
TEST_F(PrivateJackServer, DroppingAStreamOnAStalledServerEndsWithinTheCloseTimeLimit) {
    auto backend = backend_on(*server);
    auto opened = silent_stream(*backend);
    ASSERT_TRUE(opened) << opened.error().display();
    server->stall();
    ::testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    opened->stream.reset();
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(took, 10s);
    EXPECT_NE(said.find("did not close within 3 s; going on without it"), std::string::npos) << said;
    // Until the close left behind ends, libjack would hold any open for as
    // long: opens are refused instead, and work again once it has ended.
    const auto refused = backend->list_devices(AudioDeviceDirection::Output);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("a client of a stopped server is still closing"), std::string::npos)
        << refused.error().display();
    server->stop();
    ASSERT_TRUE(server->restart());
    EXPECT_TRUE(eventually([&] { return backend->list_devices(AudioDeviceDirection::Output).has_value(); }));
}

// A card arriving or leaving registers or removes all of its physical ports
// at once: one subscriber callback each, and nothing held back for later.
TEST_F(PrivateJackServer, ACardArrivingOrLeavingGivesOneNativeCallbackEach) {
    auto backend = backend_on(*server);
    auto clock = std::make_shared<audio_device::ManualDeviceEventClock>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto subscriber = audio_device::DeviceEventSubscriber::start(backend, [calls] { calls->fetch_add(1); }, clock);
    ASSERT_TRUE(subscriber.is_native());

    struct Step {
        const char* name;
        std::function<void()> change;
    };
    std::unique_ptr<testing::FakeJackCard> card;
    const Step steps[] = {
        {"the card arrives", [&] {
             auto opened = testing::FakeJackCard::open(unique_client_name("card"), 8, 2, server->name());
             ASSERT_TRUE(opened) << opened.error();
             card = std::move(*opened);
         }},
        {"the card leaves", [&] { card->close(); }},
    };
    int expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(clock->finish_sleeps(3)); // a quiet window before the change
        const auto asleep = clock->current_sleep();
        ASSERT_TRUE(asleep);
        step.change();
        ASSERT_TRUE(eventually([&] { return calls->load() > expected; }));
        ++expected;
        ASSERT_TRUE(clock->finish_sleeps(3));
        EXPECT_EQ(calls->load(), expected);
    }
    subscriber.shutdown();
}

} // namespace
} // namespace daw::audio_jack
