// MIDI input from a real JACK MIDI port: jack_midiseq plays a looping note
// into the port the MIDI input runtime opened, and each message, played
// through the session coordinator while recording, is sent thru to the MIDI
// track's output, played live on the instrument and recorded as a note.

#include "../event_recorder.hpp"
#include "../session_rig.hpp"

#include "../../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/midi_input_runtime.hpp"
#include "korvanel/playback/playback_session_coordinator.hpp"

#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/midi/recorder.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvanel::playback {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace tc = transport_command;

// A child process, killed by its pid when the test ends.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~ChildProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    [[nodiscard]] bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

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

TEST(MidiInputOverJack, ALoopingNoteIsPlayedThroughLiveAndRecorded) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1); // the system MIDI layer reaches the default server
    const std::string client = daw::audio_jack::testing::unique_client_name("midiseq");
    // Middle C for 12000 of every 24000 samples.
    ChildProcess sequencer({"jack_midiseq", client, "24000", "0", "60", "12000"});
    ASSERT_TRUE(sequencer.started());
    const std::string port = client + ":out";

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
    // The sequencer's port appears once its client is up.
    for (int attempt = 0; attempt < 100 && !inputs.is_open(port); ++attempt) {
        ::testing::internal::CaptureStderr();
        if (attempt == 0) {
            inputs.reconcile(installed.set_project_outcome->input_routes, coordinator.session.project.get(), recorder);
        } else {
            inputs.sync_connections();
        }
        (void)::testing::internal::GetCapturedStderr();
        if (!inputs.is_open(port)) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(inputs.is_open(port));

    // Feed what arrives until one whole note was recorded.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int fed = 0;
    while (events->of<engine_event::EngineEvent::RecordedNote>().empty() &&
           std::chrono::steady_clock::now() < deadline) {
        auto message = posted.next(500ms);
        if (!message) continue;
        ++fed;
        (void)coordinator.record_incoming_midi(message->first, message->second, {}, std::nullopt, slot, sink,
                                               recorder);
    }

    const auto notes = events->of<engine_event::EngineEvent::RecordedNote>();
    ASSERT_FALSE(notes.empty()) << fed << " messages arrived";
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
