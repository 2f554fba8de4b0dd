// MIDI input from a real JACK MIDI port: a test client on the shared server
// plays middle C into the port the MIDI input runtime opened, and each message,
// played through the session coordinator while recording, is sent thru to the
// MIDI track's output, played live on the instrument and recorded as a note.
// The note off leaves only after the note on has arrived, so the test does not
// depend on how fast a loaded machine runs the server.

#include "../event_recorder.hpp"
#include "../session_rig.hpp"

#include "../../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/midi_input_runtime.hpp"
#include "korvanel/playback/playback_session_coordinator.hpp"

#include "daw/audio_jack/testing/jack_midi_test_ports.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/midi/recorder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace korvanel::playback {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace tc = transport_command;

// What the input connections post to the engine worker.
class PostedMidi {
public:
    MidiInputPost post() {
        return [this](const std::string& port, const daw::midi::MidiMessage& message) {
            const std::scoped_lock lock(mutex_);
            messages_.emplace_back(port, message);
            arrived_.notify_all();
        };
    }
    std::optional<std::pair<std::string, daw::midi::MidiMessage>> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, timeout, [&] { return !messages_.empty(); })) return std::nullopt;
        auto message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<std::string, daw::midi::MidiMessage>> messages_;
};

TEST(MidiInputOverJack, ANoteIsPlayedThroughLiveAndRecorded) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1); // the system MIDI layer reaches the default server
    auto player = daw::audio_jack::testing::JackMidiTestPorts::open(
        daw::audio_jack::testing::unique_client_name("midi-player"), server);
    ASSERT_TRUE(player) << player.error();
    const std::string port = (*player)->output_port();

    ProjectBuilder builder;
    project::MidiTrack midi = midi_track("m", {}, 4);
    midi.midi_input = port;
    midi.midi_output = "Synth";
    midi.armed = true;
    project::InstrumentTrack keys = instrument_track("i", {}, "synth-1");
    keys.midi_input = port;
    builder.track(midi).track(keys);
    builder.project().model.length_bars = 1000;

    auto events = std::make_shared<RecordingEventSink>();
    PlaybackSessionCoordinator coordinator{events};
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;
    FakeEngineSlot slot;
    slot.engine = std::make_unique<RecordingEngine>(256);
    const auto installed = coordinator.dispatch_transport_command(tc::SetProject{builder.build()}, sink, recorder);
    coordinator.session.midi_recording = true;
    (void)coordinator.dispatch_transport_command(tc::Play{}, sink, recorder);
    sink.commands.clear();

    PostedMidi posted;
    ProjectMidiInputRuntime inputs(system_midi_input_opener(posted.post()));
    ::testing::internal::CaptureStderr();
    inputs.reconcile(installed.set_project_outcome->input_routes, coordinator.session.project.get(), recorder);
    const std::string reconcile_lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(inputs.is_open(port)) << reconcile_lines;

    // Each message is fed once it has arrived; the note off leaves only then.
    constexpr std::array<std::array<std::uint8_t, 3>, 2> kNote{{{0x90, 60, 100}, {0x80, 60, 0}}};
    for (const auto& bytes : kNote) {
        ASSERT_TRUE((*player)->send(bytes));
        auto message = posted.next(30s);
        ASSERT_TRUE(message) << "nothing arrived after sending status byte " << int(bytes[0]);
        (void)coordinator.record_incoming_midi(message->first, message->second, {}, std::nullopt, slot, sink,
                                               recorder);
    }

    const auto notes = events->of<engine_event::EngineEvent::RecordedNote>();
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0].payload.pitch, 60);
    EXPECT_EQ(notes[0].payload.track_ids, std::vector<std::string>{"m"});
    // Thru on the MIDI track's channel 4 and output.
    const auto thru = midi_sent<MidiCommand::Send>(sink.commands);
    ASSERT_FALSE(thru.empty());
    EXPECT_EQ(thru[0].port, std::optional<std::string>("Synth"));
    EXPECT_EQ(thru[0].bytes[0] & 0x0F, 4);
    EXPECT_EQ(thru[0].bytes[1], 60);
    // Live blocks on the instrument.
    EXPECT_FALSE(slot.engine->sent<MasterCommand::EnqueueLiveMidiBlock>().empty());
}

} // namespace
} // namespace korvanel::playback
