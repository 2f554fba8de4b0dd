// One track, bus and input command each on the shared JACK test server
// (skipped without one): a 440 Hz tone on a track, heard by a recorder client
// downstream of the engine's ports before and after the command.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "korvanel/audio_commands/bus_mixer_commands.hpp"
#include "korvanel/audio_commands/track_input_commands.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "korvanel/audio_commands/track_mixer_commands.hpp"
#include "korvanel/audio_engine/testing/jack_engine_start.hpp"

namespace korvanel::audio_commands {
namespace {

using audio_engine::AudioEngineState;
using daw::audio_jack::testing::JackRecorder;
using daw::audio_jack::testing::unique_client_name;
using daw::engine::MasterCommand;

// 0.5 sin(2 pi 440 t) on both channels, continuous across blocks.
class ToneSource final : public daw::audio_api::AudioSource {
public:
    void render(std::uint64_t start, std::uint32_t rate, std::span<float> out) noexcept override {
        if (rate == 0) return;
        for (std::size_t frame = 0; frame < out.size() / 2; ++frame) {
            const double t = static_cast<double>(start + frame) / rate;
            const auto sample = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
            out[2 * frame] += sample;
            out[2 * frame + 1] += sample;
        }
    }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "tone"; }
};

// The tone plays as the track's own input source, as a live input would, so
// that its track output can feed another track.
const daw::core::AudioSourceId kTone = daw::engine::track_input_source_id("tone");

class MixerCommandsOnJack : public ::testing::Test {
protected:
    // Starts the engine as a client of `server` with the master on its two
    // ports, a recorder behind them and the tone on the track "tone".
    void start(const std::string& server) {
        const std::string client = unique_client_name("engine");
        auto started = audio_engine::testing::start_on_jack(state, server, client);
        ASSERT_TRUE(started) << started.error();
        auto opened = JackRecorder::open(unique_client_name("recorder"), {client + ":out_1", client + ":out_2"}, server);
        ASSERT_TRUE(opened) << opened.error();
        recorder = std::move(*opened);
        ASSERT_TRUE(state.send(MasterCommand::AddSource{kTone, std::make_unique<ToneSource>()}));
        ASSERT_TRUE(state.send(MasterCommand::RegisterSourceTrack{kTone, "tone"}));
        state.register_clip_source("tone-clip", "tone", kTone);
    }

    // The left channel's peak over a quarter second, once what was sent has played.
    float peak() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recorder->arm(48'000 / 4);
        const auto recording = recorder->wait();
        EXPECT_TRUE(recording);
        if (!recording) return 0.0f;
        float highest = 0.0f;
        for (const float sample : recording->channels[0]) highest = std::max(highest, std::abs(sample));
        return highest;
    }

    AudioEngineState state;
    plugin_runtime::PluginInstanceMap plugins;
    daw::engine::MeterRegistry meters;
    std::unique_ptr<JackRecorder> recorder;
};

TEST_F(MixerCommandsOnJack, MinusSixDecibelsOnTheTrackHalveTheTone) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    start(server);
    ASSERT_TRUE(set_track_gain(state, plugins, "tone", 0.0f));
    const float at_unity = peak();
    ASSERT_GT(at_unity, 0.1f);
    ASSERT_TRUE(set_track_gain(state, plugins, "tone", -6.0f));
    EXPECT_NEAR(peak() / at_unity, 0.501f, 0.01f);
}

TEST_F(MixerCommandsOnJack, MinusSixDecibelsOnTheTracksFolderHalveTheTone) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    start(server);
    ASSERT_TRUE(set_track_folder_bus(state, plugins, "tone", 3));
    const float at_unity = peak();
    ASSERT_GT(at_unity, 0.1f);
    ASSERT_TRUE(set_folder_bus_gain(state, 3, -6.0f));
    EXPECT_NEAR(peak() / at_unity, 0.501f, 0.01f);
}

// The tone's own path is muted at its folder; a second track taking the
// tone track's output brings it back, and its own source takes it out again.
TEST_F(MixerCommandsOnJack, ATrackTakingAnotherTracksOutputIsHeard) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    start(server);
    const float direct = peak();
    ASSERT_GT(direct, 0.1f);
    ASSERT_TRUE(set_track_folder_bus(state, plugins, "tone", 1));
    ASSERT_TRUE(set_folder_bus_mute(state, 1, true));
    EXPECT_EQ(peak(), 0.0f);
    audio_engine::RealMixerInputSourceFactory factory(std::make_shared<audio_engine::GuardedInputRingHub>(
        daw::audio_graph::InputRingHub(nullptr, 48'000)));
    const SetTrackInputArgs copy{"copy", project::MixerOutputInput{project::MixerOutputKind::Track, "tone"}, {}, {}};
    ASSERT_TRUE(set_track_input(state, meters, plugins, factory, copy));
    EXPECT_GT(peak(), 0.2f * direct);
    ASSERT_TRUE(set_track_input(state, meters, plugins, factory, {"copy", project::TrackSourceInput{}, {}, {}}));
    EXPECT_EQ(peak(), 0.0f);
}

} // namespace
} // namespace korvanel::audio_commands
