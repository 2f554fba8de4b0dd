// The engine on the shared JACK test server (skipped without one): the
// configuration it reports, and the metronome as a recorder downstream of the
// engine's ports hears it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/engine/audio_engine.hpp"

namespace daw::engine {
namespace {

using audio_device::DeviceConfig;
using audio_jack::testing::unique_client_name;
using MC = MasterCommand;

constexpr std::uint32_t kServerBuffer = 256; // the test server runs with -p 256

struct JackEngine {
    std::string client;
    std::unique_ptr<AudioEngine> engine;
};

// The master on the stream's first two ports; the device is the system default.
JackEngine start_on(const std::string& server, DeviceConfig requested) {
    JackEngine started{unique_client_name("engine"), nullptr};
    auto backend = std::make_shared<audio_jack::JackAudioBackend>(audio_jack::JackBackendOptions{server, started.client});
    const core::OutputPortId port{"main"};
    mixer::LogicalOutputRouting routing{{mixer::LogicalOutputSource::master(), port}};
    auto ports = audio_api::OutputPortTable::from_bindings({audio_api::OutputPortBinding{
        port, "Main", audio_api::AudioPortLayout{}, audio_api::PhysicalOutputEndpoint::stereo_pair(0, 1)}});
    ::testing::internal::CaptureStderr();
    auto engine = AudioEngine::start_with_backend_and_device_selection(backend, std::nullopt, std::nullopt, requested,
                                                                       requested, std::move(routing), std::move(ports));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(engine) << engine.error().display();
    if (engine) started.engine = std::move(*engine);
    return started;
}

TEST(AudioEngineOnJack, ReportsTheServersBufferWhateverWasRequested) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    for (const std::uint32_t requested : {64u, 1024u}) {
        SCOPED_TRACE(requested);
        JackEngine jack = start_on(server, {48'000, requested, 2});
        ASSERT_TRUE(jack.engine);
        EXPECT_EQ(jack.engine->device_config(), (DeviceConfig{48'000, kServerBuffer, 2}));
        EXPECT_EQ(jack.engine->requested_config(), (DeviceConfig{48'000, requested, 2}));
        EXPECT_EQ(jack.engine->engine_sample_rate(), 48'000u);
        EXPECT_EQ(jack.engine->resolved_device_id().value, "name:v1:out:system");
    }
}

// The libjack default server is the one the system back end finds first.
TEST(AudioEngineOnJack, TheSilentSystemStartOpensTheDefaultServer) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    const char* default_server = std::getenv("JACK_DEFAULT_SERVER");
    const char* forced = std::getenv("KORVANEL_AUDIO_BACKEND");
    if (default_server == nullptr || server != default_server || (forced != nullptr && std::string(forced) != "jack")) {
        GTEST_SKIP() << "JACK_DEFAULT_SERVER does not name the test server";
    }
    ::testing::internal::CaptureStderr();
    auto engine = AudioEngine::start_system_silent_with_selection(std::nullopt, std::nullopt, {48'000, 512, 2},
                                                                  {48'000, 512, 2});
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(engine) << engine.error().display();
    EXPECT_EQ((*engine)->device_config(), (DeviceConfig{48'000, kServerBuffer, 2}));
    EXPECT_TRUE((*engine)->output_routing().empty());
    EXPECT_TRUE((*engine)->stream_alive());
}

struct Click {
    std::size_t onset = 0; // its first non-zero frame
    float peak = 0.0f;
};

// Clicks are 2400 frames long and at least a beat apart, with silence between.
std::vector<Click> clicks_in(const std::vector<float>& channel) {
    std::vector<Click> clicks;
    std::size_t last_sound = 0;
    for (std::size_t f = 0; f < channel.size(); ++f) {
        if (channel[f] == 0.0f) continue;
        if (clicks.empty() || f - last_sound > 4800) clicks.push_back({f, 0.0f});
        last_sound = f;
        clicks.back().peak = std::max(clicks.back().peak, std::abs(channel[f]));
    }
    return clicks;
}

// What is wrong with a recording of the playing metronome, if anything: a
// click every 24000 frames on both channels alike, each sounding for less than
// 2400 frames, every fourth one 1.25 times as loud as the others (0.5 against
// 0.4 before the master strip).
std::optional<std::string> metronome_fault(const audio_jack::testing::JackRecording& recording) {
    if (recording.channels[0] != recording.channels[1]) return "the channels differ";
    const std::vector<float>& left = recording.channels[0];
    const std::vector<Click> clicks = clicks_in(left);
    if (clicks.size() < 5) return "only " + std::to_string(clicks.size()) + " clicks";
    float normal = clicks[0].peak;
    for (const Click& click : clicks) normal = std::min(normal, click.peak);
    std::optional<std::size_t> first_accent;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        const std::string which = "click " + std::to_string(i);
        if (i > 0 && clicks[i].onset - clicks[i - 1].onset != 24'000) {
            return which + " is " + std::to_string(clicks[i].onset - clicks[i - 1].onset) + " frames after the last";
        }
        const std::size_t end = std::min(left.size(), clicks[i].onset + 2399);
        if (std::any_of(left.begin() + std::ptrdiff_t(end), left.begin() + std::ptrdiff_t(std::min(left.size(), clicks[i].onset + 24'000 - 1)),
                        [](float v) { return v != 0.0f; })) {
            return which + " sounds past its 2400 frames";
        }
        const bool accented = clicks[i].peak > 1.1f * normal;
        if (accented && !first_accent) first_accent = i;
        if (accented && std::abs(clicks[i].peak / normal - 1.25f) > 0.02f) {
            return which + " is " + std::to_string(clicks[i].peak / normal) + " times as loud";
        }
        if (first_accent && accented != ((i - *first_accent) % 4 == 0)) return which + " breaks the accent pattern";
    }
    if (!first_accent || *first_accent >= 4) return std::string("no accented click in the first four");
    return std::nullopt;
}

// 120 bpm at 48 kHz with four beats to the bar. The loaded dummy server often
// reports overruns; a recording with one that is not right is measured again.
TEST(AudioEngineOnJack, TheMetronomeClicksEveryBeatWithTheBarAccented) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    JackEngine jack = start_on(server, {48'000, 256, 2});
    ASSERT_TRUE(jack.engine);
    auto recorder = audio_jack::testing::JackRecorder::open(unique_client_name("recorder"),
                                                            {jack.client + ":out_1", jack.client + ":out_2"}, server);
    ASSERT_TRUE(recorder) << recorder.error();
    ASSERT_TRUE(jack.engine->send(MC::ConfigureMetronome{true, 4, 120.0f, true, nullptr}));

    std::optional<std::string> fault;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(jack.engine->send_transport(MC::TransportStop{}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last click has died away
        (*recorder)->arm(48'000 * 5 / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(jack.engine->send_transport(MC::TransportPlay{0}));
        const auto recording = (*recorder)->wait();
        ASSERT_TRUE(recording);
        fault = metronome_fault(*recording);
        if (!fault) break;
        ASSERT_GT(recording->xruns, 0) << *fault;
    }
    EXPECT_FALSE(fault) << "in every attempt with server overruns: " << *fault;
}

} // namespace
} // namespace daw::engine
