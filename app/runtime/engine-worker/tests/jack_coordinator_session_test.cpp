// The engine worker over the real session coordinator on the shared JACK
// test server (skipped without one): an installed project played moves the
// engine's clock and the published snapshot, and a note a JACK MIDI client
// plays into the track's input comes back to it through the track's output
// on the track's channel, the whole way through the system MIDI layer.

#include "support/fake_playback_session.hpp"
#include "support/jack_engine.hpp"

#include "korvanel/engine_worker/coordinator_session.hpp"
#include "korvanel/engine_worker/engine.hpp"

#include "daw/audio_jack/testing/jack_midi_test_ports.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace korvanel::engine_worker {
namespace {

using namespace std::chrono_literals;
using daw::audio_jack::testing::JackMidiTestPorts;
using daw::audio_jack::testing::unique_client_name;
using daw::transport::TransportStatus;
using testing::eventually;
namespace tc = transport_command;

project::Project keys_project(const std::string& input, const std::string& output) {
    project::Project project;
    project.model.length_bars = 64;
    project::Track track{std::in_place_type<project::MidiTrack>};
    auto& keys = std::get<project::MidiTrack>(track);
    keys.id = "keys";
    keys.midi_channel = 3;
    keys.midi_input.emplace(input);
    keys.midi_output.emplace(output);
    project.model.tracks.push_back(std::move(track));
    return project;
}

using CoordinatorSessionOnJack = testing::JackServerTest;

TEST_F(CoordinatorSessionOnJack, APlayedProjectMovesTheClockAndATracksInputPlaysThroughToItsOutput) {
    auto ports = JackMidiTestPorts::open(unique_client_name("session-midi"), server);
    ASSERT_TRUE(ports) << ports.error();
    audio_engine::AudioEngineState audio;
    audio.store_engine(testing::jack_engine(server));
    ASSERT_TRUE(audio.with_engine([](auto* engine) { return engine != nullptr; }));
    const auto clock = audio.with_engine([](auto* engine) { return engine->clock(); });
    const std::uint32_t period = audio.with_engine([](auto* engine) { return engine->device_config().buffer_frames; });

    Engine engine;
    EngineStartArgs args;
    args.events = std::make_shared<testing::RecordingEventSink>();
    args.audio_engine = audio;
    args.session_factory = coordinator_session_factory({});
    engine.start(std::move(args));
    ASSERT_TRUE(engine.send(Command::Transport{tc::SetProject{keys_project((*ports)->output_port(), (*ports)->input_port())}}));
    ASSERT_TRUE(engine.send(Command::Transport{tc::Play{}}));

    ASSERT_TRUE(eventually([&] {
        const auto snapshot = engine.current_snapshot();
        return snapshot.status == TransportStatus::Playing && snapshot.position_samples >= 4u * period;
    }));
    EXPECT_GE(clock->position(), 4u * period);
    EXPECT_GT(engine.current_snapshot().position_beats, 0.0);

    // Until both connections are in effect a note may be lost: play it again.
    bool heard = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!heard && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE((*ports)->send(std::array<std::uint8_t, 3>{0x90, 60, 100}));
        for (const auto& message : (*ports)->received(1, 50ms)) {
            heard = heard || message.bytes == std::vector<std::uint8_t>{0x93, 60, 100};
        }
    }
    EXPECT_TRUE(heard) << "the note comes back on the track's channel";
    engine.shutdown();
}

} // namespace
} // namespace korvanel::engine_worker
