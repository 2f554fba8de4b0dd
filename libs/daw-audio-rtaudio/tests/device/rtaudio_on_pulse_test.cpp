// The RtAudio back ends for real, on the shared PulseAudio test server
// (skipped without one): PulseAudio itself, and ALSA through ALSA's PulseAudio
// plug-in named as the default device by a private ALSA configuration. What a
// stream plays is recorded from the null sink's monitor by parec, a stream
// ends when the test ends its private server under it, and the device-change
// polling sees a sink that pactl adds and removes.

#include "daw/audio_rtaudio/rtaudio_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "daw/audio_device/device_event_subscriber.hpp"
#include "daw/audio_device/manual_device_event_clock.hpp"
#include "daw/audio_rtaudio/testing/monitor_recording.hpp"
#include "daw/audio_rtaudio/testing/private_pulse_server.hpp"
#include "daw/audio_rtaudio/testing/pulse_test_server.hpp"
#include "daw/testing/eventually.hpp"
#include "daw/testing/leak_suppressions.hpp"
#include "daw/testing/scoped_environment.hpp"
#include "daw/testing/signal_measures.hpp"
#include "daw/testing/temporary_folder.hpp"

// RtAudio's PulseAudio device listing never releases the operations it starts
// (a few small blocks a listing); that is the library's, not ours.
DAW_TESTING_LEAK_SUPPRESSIONS("leak:libpulse.so\n")

namespace daw::audio_rtaudio {
namespace {

using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceInfo;
using testing::MonitorRecording;
using testing::PulseTestServer;

struct Host {
    const char* name;
    RtAudioHost host;
    std::string default_output; // the name the default output is listed under
    std::string default_input;
};

const Host kHosts[] = {
    {"pulse", RtAudioHost::Pulse, "Null Output", "Monitor of Null Output"},
    {"alsa through its pulse plug-in", RtAudioHost::Alsa, "default", "default"},
};

// This process as a client of the test server: libpulse, and the ALSA
// library through a configuration whose default devices are the plug-in's.
class OnTheServer {
public:
    explicit OnTheServer(const PulseTestServer& server) : alsa_config_(folder_.path() / "asound.conf") {
        std::ofstream(alsa_config_) << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
        auto variables = server.client_variables();
        variables.emplace_back("ALSA_CONFIG_PATH", alsa_config_.string());
        environment_.emplace(std::move(variables));
    }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

private:
    daw::testing::TemporaryFolder folder_{"rtaudio-pulse"};
    std::filesystem::path alsa_config_;
    std::optional<daw::testing::ScopedEnvironment> environment_;
};

const AudioDeviceInfo* default_device(const std::vector<AudioDeviceInfo>& devices) {
    for (const AudioDeviceInfo& d : devices) {
        if (d.is_default) return &d;
    }
    return nullptr;
}

TEST(RtAudioOnPulse, ListsTheServersDefaultDevicesAndTheirDefaultConfig) {
    DAW_REQUIRE_TEST_PULSE_SERVER(server);
    const OnTheServer client(server);
    for (const Host& h : kHosts) {
        SCOPED_TRACE(h.name);
        RtAudioBackend backend(h.host);
        for (const auto& [direction, name] : {std::pair{AudioDeviceDirection::Output, h.default_output},
                                              std::pair{AudioDeviceDirection::Input, h.default_input}}) {
            auto devices = backend.list_devices(direction);
            ASSERT_TRUE(devices) << devices.error().display();
            const AudioDeviceInfo* found = default_device(*devices);
            ASSERT_NE(found, nullptr) << ::testing::PrintToString(devices->size()) << " devices, none the default";
            EXPECT_EQ(found->name, name);
            EXPECT_EQ(found->id, audio_device::make_device_id(direction, name));
            EXPECT_EQ(found->default_channels, 2u);
        }
        auto config = backend.query_default_config(std::nullopt);
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_EQ(*config, (audio_device::DeviceConfig{48'000, 512, 2})) << "the sink's rate, stereo";
    }
}

// A 1000 Hz tone of peak 0.5 on the left and 1500 Hz of peak 0.25 on the
// right, at the rate the stream was opened with.
struct TwoTones {
    double rate = 0;
    std::uint64_t frame = 0;
    std::atomic<int> callbacks{0};

    void render(std::span<float> out, std::uint32_t frames) noexcept {
        const std::size_t channels = out.size() / std::max<std::uint32_t>(frames, 1);
        std::fill(out.begin(), out.end(), 0.0f);
        for (std::uint32_t f = 0; f < frames; ++f, ++frame) {
            const double t = static_cast<double>(frame) / rate;
            out[f * channels] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * t));
            if (channels > 1) out[f * channels + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1500.0 * t));
        }
        callbacks.fetch_add(1, std::memory_order_relaxed);
    }
};

// Half a second of a recording, from 0.1 s after the tone began.
std::span<const float> steady_part(const std::vector<float>& channel) {
    const auto onsets = daw::testing::click_onsets(channel, 0.05f);
    const std::size_t start = onsets.empty() ? channel.size() : onsets.front() + testing::kMonitorRate / 10;
    if (start + testing::kMonitorRate / 2 > channel.size()) return {};
    return std::span<const float>(channel).subspan(start, testing::kMonitorRate / 2);
}

// The server resamples a stream of another rate to the sink's 48000 Hz; a
// stream that ran at a rate other than the one it reports would shift the
// tones' pitch, and one with more channels than asked would be remixed. The
// buffer is large enough that ALSA's plug-in does not underrun on a loaded
// machine (at 256 frames and 44100 Hz it does, several times a second).
TEST(RtAudioOnPulse, AStreamPlaysStereoAtTheRateItWasOpenedWith) {
    DAW_REQUIRE_TEST_PULSE_SERVER(server);
    const OnTheServer client(server);
    auto recording = MonitorRecording::start(server, server.sink, client.folder() / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    for (const Host& h : kHosts) {
        for (const std::uint32_t rate : {48'000u, 44'100u}) {
            SCOPED_TRACE(std::string(h.name) + " at " + std::to_string(rate));
            RtAudioBackend backend(h.host);
            TwoTones tones;
            tones.rate = rate;
            ::testing::internal::CaptureStderr();
            auto opened = backend.start_stream(std::nullopt, {rate, 1024, 2},
                                               [&tones](std::span<float> out, std::uint32_t frames,
                                                        audio_device::CallbackTiming) noexcept { tones.render(out, frames); });
            const std::string diagnostics = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(opened) << opened.error().display();
            EXPECT_EQ(opened->device_id, audio_device::make_device_id(AudioDeviceDirection::Output, h.default_output));
            EXPECT_EQ(opened->config.sample_rate, rate) << diagnostics;
            EXPECT_EQ(opened->config.channels, 2u) << diagnostics;
            EXPECT_GT(opened->config.buffer_frames, 0u);
            EXPECT_TRUE(opened->stream->is_active());
            const std::size_t from = recording->frames();
            const auto channels = recording->read(from, testing::kMonitorRate);
            opened->stream.reset();
            ASSERT_TRUE(channels) << channels.error();
            EXPECT_GT(tones.callbacks.load(), 0);

            const struct {
                const std::vector<float>& samples;
                double frequency;
                float peak;
            } expected[] = {{(*channels)[0], 1000.0, 0.5f}, {(*channels)[1], 1500.0, 0.25f}};
            for (const auto& e : expected) {
                const auto part = steady_part(e.samples);
                ASSERT_FALSE(part.empty()) << "no tone on the monitor; peak " << daw::testing::peak(e.samples);
                EXPECT_NEAR(daw::testing::zero_crossing_frequency(part, testing::kMonitorRate), e.frequency,
                            e.frequency * 0.005);
                EXPECT_NEAR(daw::testing::peak(part), e.peak, 0.02f);
            }
        }
    }
}

// When the server goes (a session ends or restarts it), RtAudio's callback
// loop fails on every write and retries at once; the stream must end instead:
// its liveness flag turns false, its callbacks stop and the failure is said a
// few times, not a million.
TEST(RtAudioOnPulse, AStreamWhoseServerEndsStopsAndIsNoLongerAlive) {
    DAW_REQUIRE_TEST_PULSE_SERVER(shared);
    for (const Host& h : kHosts) {
        SCOPED_TRACE(h.name);
        daw::testing::TemporaryFolder folder("rtaudio-private-pulse");
        auto own = testing::PrivatePulseServer::start(folder.path());
        if (!own) GTEST_SKIP() << own.error();
        const OnTheServer client(own->server());
        RtAudioBackend backend(h.host);
        std::atomic<long> callbacks{0};
        ::testing::internal::CaptureStderr();
        auto opened = backend.start_stream(std::nullopt, {48'000, 1024, 2},
                                           [&callbacks](std::span<float> out, std::uint32_t, audio_device::CallbackTiming) noexcept {
                                               std::fill(out.begin(), out.end(), 0.0f);
                                               callbacks.fetch_add(1, std::memory_order_relaxed);
                                           });
        ASSERT_TRUE(opened) << opened.error().display() << ::testing::internal::GetCapturedStderr();
        const auto liveness = opened->stream->liveness_token();
        EXPECT_TRUE(daw::testing::eventually([&] { return callbacks.load() > 0; })) << "the stream plays";
        own->stop();
        const bool ended = daw::testing::eventually([&] { return !liveness->load(); });
        const long at_end = callbacks.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long later = callbacks.load();
        opened->stream.reset();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended) << "the stream is still alive after its server ended";
        EXPECT_FALSE(opened->stream);
        EXPECT_LE(later - at_end, 1) << "callbacks go on after the failure";
        std::size_t warnings = 0;
        for (auto at = said.find("[audio] rtaudio warning"); at != std::string::npos;
             at = said.find("[audio] rtaudio warning", at + 1)) {
            ++warnings;
        }
        EXPECT_GE(warnings, 1u);
        EXPECT_LE(warnings, 5u) << said.substr(0, 2000);
    }
}

// PulseAudio hosts offer no device-change source here, so the subscriber
// polls; a second sink appears in the output and input lists and goes again.
TEST(RtAudioOnPulse, ThePollingFallbackSeesASinkAddedAndRemoved) {
    DAW_REQUIRE_TEST_PULSE_SERVER(server);
    const OnTheServer client(server);
    auto backend = std::make_shared<RtAudioBackend>(RtAudioHost::Pulse);
    auto clock = std::make_shared<audio_device::ManualDeviceEventClock>();
    std::atomic<int> changes{0};
    ::testing::internal::CaptureStderr();
    auto subscriber = audio_device::DeviceEventSubscriber::start(backend, [&changes] { changes.fetch_add(1); }, clock);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(subscriber.is_native());
    EXPECT_EQ(said, "[device_event_subscriber] native start failed: the pulse back end reports no device changes — "
                    "polling fallback に切替\n");
    ASSERT_TRUE(clock->current_sleep()) << "the first listing is taken";
    // One poll is ten slices of sleep.
    ASSERT_TRUE(clock->finish_sleeps(10));
    EXPECT_EQ(changes.load(), 0) << "nothing changed";

    auto second = testing::PulseModule::load(server, {"module-null-sink", "sink_name=korvanel_second",
                                                      "sink_properties=device.description=Second", "rate=44100"});
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(clock->finish_sleeps(10));
    EXPECT_EQ(changes.load(), 1) << "the sink was added";
    auto outputs = backend->list_devices(AudioDeviceDirection::Output);
    ASSERT_TRUE(outputs);
    EXPECT_TRUE(std::ranges::any_of(*outputs, [](const AudioDeviceInfo& d) { return d.name == "Second"; }));

    ASSERT_TRUE(second->unload());
    ASSERT_TRUE(clock->finish_sleeps(10));
    EXPECT_EQ(changes.load(), 2) << "the sink was removed";
    ASSERT_TRUE(clock->finish_sleeps(10));
    EXPECT_EQ(changes.load(), 2);
    subscriber.shutdown();
}

} // namespace
} // namespace daw::audio_rtaudio
