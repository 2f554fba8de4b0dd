// The JACK back end against a server of the test's own, for what must change
// or end a server: a new buffer size, the server going away, and the native
// device-change source (alone on the server, so no other test's card adds a
// notification).

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/jack_foreign_client.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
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

// Runs `call` on a thread of its own; whether it ended within `limit`. One
// that did not is left running: the test fails either way.
bool ends_within(std::chrono::seconds limit, std::function<void()> call) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread([call = std::move(call), ended] {
        call();
        ended->store(true);
    }).detach();
    return eventually([&] { return ended->load(); }, limit);
}

// A stalled server's calls left behind can keep libjack's own locks for the
// rest of the process, so a scenario that leaves them runs in a child process
// of its own (a death test's, re-executed) and no later test inherits them.
// Its server is stopped before it ends: a server left running would hold the
// death test's pipe open and the test would wait for it.
void in_own_process(std::unique_ptr<testing::JackServerProcess>& server, const std::function<void()>& scenario) {
    EXPECT_EXIT(
        {
            scenario();
            server.reset();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A server that stops reading its clients' requests would hold an open or a
// close for ever: each gives up after the time limit, a close says so, and
// until the calls left behind end every other open is refused rather than
// waiting on libjack's lock.
TEST_F(PrivateJackServer, OpensAndClosesOnAStalledServerEndWithinTheTimeLimit) {
    in_own_process(server, [this] {
        auto backend = backend_on(*server);
        auto opened = silent_stream(*backend);
        ASSERT_TRUE(opened) << opened.error().display();
        server->stall();
        bool answers = true;
        ASSERT_TRUE(ends_within(10s, [&] { answers = jack_server_answers(server->name()); }))
            << "the probe waits on the stalled server";
        EXPECT_FALSE(answers);

        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(ends_within(10s, [&] { opened->stream.reset(); }));
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Behind the probe left behind it would wait as long: it does not wait at all.
        EXPECT_NE(said.find("waits behind a call to a stalled JACK server; going on without it"), std::string::npos)
            << said;

        const auto refused = backend->list_devices(AudioDeviceDirection::Output);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().display().find("a call to a stalled JACK server is still waiting"), std::string::npos)
            << refused.error().display();
        const auto foreign =
            JackForeignClient::open("midi", [] { ADD_FAILURE() << "opened past a call left behind"; }, [] {});
        ASSERT_FALSE(foreign);
        EXPECT_NE(foreign.error().find("a call to a stalled JACK server is still waiting"), std::string::npos)
            << foreign.error();

        server->stop();
        ASSERT_TRUE(server->restart());
        EXPECT_TRUE(eventually([&] { return backend->list_devices(AudioDeviceDirection::Output).has_value(); }));
    });
}

// Another library's client (the MIDI library's) shares libjack's state: its
// open after a server died would free every client still open, so the close
// of a device-change client that follows would run on freed memory. Through
// the registry it is refused while the stalled server's calls are left
// behind, and once they end the process's own clients close before it opens.
TEST_F(PrivateJackServer, AServerKilledWhileStalledLeavesNoClientFreedUnderItsOwner) {
    in_own_process(server, [this] {
        auto backend = backend_on(*server);
        auto stream = silent_stream(*backend);
        ASSERT_TRUE(stream) << stream.error().display();
        auto source = backend->start_device_change_source([] {});
        ASSERT_TRUE(source) << source.error();
        server->stall();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(ends_within(10s, [&] { stream->stream.reset(); }));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("did not close within 3 s; going on without it"), std::string::npos) << said;

        const std::string name = server->name();
        jack_client_t* midi = nullptr;
        const auto open_midi = [&] {
            return JackForeignClient::open(
                "midi",
                [&] {
                    jack_status_t status{};
                    midi = jack_client_open(unique_client_name("midi").c_str(),
                                            static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                            name.c_str());
                },
                [&] {
                    if (midi != nullptr) jack_client_close(std::exchange(midi, nullptr));
                });
        };
        EXPECT_FALSE(open_midi()) << "opened while the close is left behind";
        server->kill();
        ASSERT_TRUE(server->restart());
        // The close left behind ends with the server; the device-change client,
        // whose server is gone, is closed before the next open.
        std::optional<JackForeignClient> reopened;
        EXPECT_TRUE(eventually([&] {
            auto attempt = open_midi();
            if (attempt) reopened.emplace(std::move(*attempt));
            return reopened.has_value();
        }));
        source->reset();
        ASSERT_TRUE(reopened);
        EXPECT_NE(midi, nullptr);
        reopened->close();
        EXPECT_EQ(midi, nullptr);
        EXPECT_TRUE(backend->list_devices(AudioDeviceDirection::Output).has_value());
    });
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
