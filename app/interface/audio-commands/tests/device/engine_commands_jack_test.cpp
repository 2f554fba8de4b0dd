// The default start, the engine status and the metronome command on the
// shared JACK test server (skipped without one), as a recorder client
// downstream of the engine's ports hears it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "korvanel/audio_commands/device_commands.hpp"
#include "korvanel/audio_commands/metronome_command.hpp"
#include "korvanel/audio_engine/engine_start.hpp"

#include "daw/testing/signal_measures.hpp"

namespace korvanel::audio_commands {
namespace {

using daw::audio_jack::testing::unique_client_name;
using daw::engine::MasterCommand;

constexpr std::uint32_t kServerBuffer = 256; // the test server runs with -p 256

// Engines opened through this runtime are clients `client` of `server`.
audio_engine::SystemAudioEngineDeviceRuntime jack_runtime(const std::string& server, const std::string& client) {
    return audio_engine::SystemAudioEngineDeviceRuntime(
        [server, client]() -> std::expected<std::shared_ptr<daw::audio_device::AudioBackend>, daw::audio_api::AudioError> {
            return std::make_shared<daw::audio_jack::JackAudioBackend>(daw::audio_jack::JackBackendOptions{server, client});
        });
}

std::expected<void, std::string> start_quietly(AudioEngineState& state, audio_engine::AudioEngineDeviceRuntime& runtime) {
    ::testing::internal::CaptureStderr();
    auto started = audio_engine::start_default(state, runtime);
    (void)::testing::internal::GetCapturedStderr();
    return started;
}

TEST(EngineCommandsOnJack, TheDefaultStartReportsTheServersBufferNotTheOneAskedFor) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    AudioEngineState state;
    auto runtime = jack_runtime(server, unique_client_name("engine"));
    ASSERT_TRUE(start_quietly(state, runtime));
    EXPECT_EQ(audio_engine_epoch(state), 1u);
    state.with_engine([](const daw::engine::AudioEngine* engine) {
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->resolved_device_id().value, "name:v1:out:system");
        EXPECT_EQ(engine->requested_config().buffer_frames, 512u);
    });
    const AudioEngineStatus status = audio_engine_status(state);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.buffer_frames, kServerBuffer);
    EXPECT_EQ(status.sample_rate, 48'000u);
    EXPECT_EQ(status.channels, 2u);
    EXPECT_EQ(audio_clock_state(state).sample_rate, 48'000u);
}

// The click list follows the tempo map (90 bpm: 32000 frames a beat at
// 48 kHz), not the fixed period of the "bpm" argument (120 bpm: 24000).
// The loaded dummy server may drop periods; such a recording is taken again.
TEST(EngineCommandsOnJack, TheMetronomeCommandClicksAtTheTempoMapsBeats) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    AudioEngineState state;
    const std::string client = unique_client_name("engine");
    auto runtime = jack_runtime(server, client);
    ASSERT_TRUE(start_quietly(state, runtime));
    const daw::core::OutputPortId port{"main"};
    daw::mixer::LogicalOutputRouting routing{{daw::mixer::LogicalOutputSource::master(), port}};
    auto ports = daw::audio_api::OutputPortTable::from_bindings({daw::audio_api::OutputPortBinding{
        port, "Main", daw::audio_api::AudioPortLayout{}, daw::audio_api::PhysicalOutputEndpoint::stereo_pair(0, 1)}});
    ASSERT_TRUE(state.apply_output_routing(std::move(routing), std::move(ports)));
    auto recorder = daw::audio_jack::testing::JackRecorder::open(unique_client_name("recorder"),
                                                                 {client + ":out_1", client + ":out_2"}, server);
    ASSERT_TRUE(recorder) << recorder.error();

    MetronomeArguments arguments;
    arguments.enabled = true;
    arguments.bpm = 120.0;
    arguments.tempo_map = std::vector<daw::transport::TempoPoint>{{0.0, 90.0}};
    arguments.total_beats = 64.0;
    ASSERT_TRUE(metronome_set_enabled(state, arguments));

    std::vector<std::size_t> onsets;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(state.send(MasterCommand::TransportStop{}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last click has died away
        (*recorder)->arm(48'000 * 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(state.send(MasterCommand::TransportPlay{0}));
        const auto recording = (*recorder)->wait();
        ASSERT_TRUE(recording);
        onsets = daw::testing::click_onsets(recording->channels[0]);
        bool steady = onsets.size() >= 3;
        for (std::size_t i = 1; steady && i < onsets.size(); ++i) steady = onsets[i] - onsets[i - 1] == 32'000;
        if (steady) break;
        ASSERT_GT(recording->xruns, 0) << "clicks at " << ::testing::PrintToString(onsets);
    }
    ASSERT_GE(onsets.size(), 3u);
    for (std::size_t i = 1; i < onsets.size(); ++i) EXPECT_EQ(onsets[i] - onsets[i - 1], 32'000u) << i;
}

} // namespace
} // namespace korvanel::audio_commands
