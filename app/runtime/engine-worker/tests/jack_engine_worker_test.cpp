// The engine worker against the shared JACK test server (skipped without
// one): a play moves the engine's clock in whole server periods, a control
// change from a JACK MIDI client becomes input activity and a mapped
// command, and the MIDI clock configured by the worker reaches a client.

#include "support/fake_playback_session.hpp"
#include "support/jack_engine.hpp"

#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/engine_worker/open_midi_input.hpp"

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/testing/jack_midi_test_ports.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace korvanel::engine_worker {
namespace {

using namespace std::chrono_literals;
using daw::audio_jack::testing::JackMidiTestPorts;
using daw::audio_jack::testing::unique_client_name;
using testing::eventually;
using testing::FakePlaybackSession;
using testing::jack_engine;
using testing::RecordingEventSink;
using testing::SessionLog;
namespace tc = transport_command;

// A worker engine with its recorded events, session log and opened MIDI inputs, for one test. A
// test sets `audio`, `beats_per_tick` and `system_midi_out` before `start()`, which hands them on.
// The callbacks given to the engine hold `this`, so the rig has to stay in place until the engine
// is shut down.
struct JackWorker {
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
    audio_engine::AudioEngineState audio;
    Engine engine;
    // Guards `inputs`, which the port-role callback fills while a test polls it.
    std::mutex mutex;
    std::vector<daw::midi_system::MidiInputHandle> inputs;
    // Copied into each fake session as the factory makes it, so a later change does not reach a
    // session already made.
    double beats_per_tick = 0.0;
    bool system_midi_out = false;

    void start() {
        EngineStartArgs args;
        args.events = events;
        args.audio_engine = audio;
        args.session_factory = [this](std::shared_ptr<engine_event::EngineEventSink>) {
            auto session = std::make_unique<FakePlaybackSession>(log);
            session->beats_per_tick = beats_per_tick;
            // A failed ASSERT here returns from this callback alone: the ports after it stay
            // unopened and the test body runs on, to fail where it waits for `inputs`.
            session->on_port_roles = [this](const std::vector<std::string>& ports, const CommandSender& sender) {
                for (const auto& port : ports) {
                    auto opened = open_midi_input(port, sender);
                    ASSERT_TRUE(opened) << opened.error();
                    // Taken after the port is opened, so a slow open does not hold up a test that
                    // polls `inputs`.
                    const std::scoped_lock lock(mutex);
                    inputs.push_back(std::move(*opened));
                }
            };
            return session;
        };
        // With the flag set, the factory in `args` keeps its default; otherwise a recording sink
        // takes the output's place.
        if (!system_midi_out) {
            args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
        }
        engine.start(std::move(args));
    }
    ~JackWorker() {
        // Members are destroyed in reverse order, so `inputs` and `mutex` would go before `engine`
        // while its callbacks can still use them. Shutting down first prevents that, and doing it
        // without the lock leaves a callback in progress free to finish.
        engine.shutdown();
        const std::scoped_lock lock(mutex);
        inputs.clear();
    }
};

using EngineWorkerOnJack = testing::JackServerTest;

TEST_F(EngineWorkerOnJack, APlayMovesTheEnginesClockInWholeServerPeriods) {
    JackWorker worker;
    worker.audio.store_engine(jack_engine(server));
    ASSERT_TRUE(worker.audio.with_engine([](auto* e) { return e != nullptr; }));
    const std::uint32_t period = worker.audio.with_engine([](auto* e) { return e->device_config().buffer_frames; });
    worker.start();
    ASSERT_TRUE(worker.engine.send(Command::Transport{tc::Play{}}));
    auto clock = worker.audio.with_engine([](auto* e) { return e->clock(); });
    ASSERT_TRUE(eventually([&] { return clock->position() >= 4u * period; }));
    // Twenty looks 3 ms apart catch the clock at different moments; a position that moved by part
    // of a period would leave a remainder in one of them.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(clock->position() % period, 0u);
        std::this_thread::sleep_for(3ms);
    }
}

TEST_F(EngineWorkerOnJack, AControlChangeFromAJackClientIsShownAndTriggersItsMapping) {
    auto ports = JackMidiTestPorts::open(unique_client_name("worker-midi"), server);
    ASSERT_TRUE(ports) << ports.error();
    JackWorker worker;
    worker.start();
    const std::string controller = (*ports)->output_port();
    // 20 is the controller number, the second byte of the control changes sent below.
    const auto source = project::MidiMappingSource{std::nullopt, std::nullopt, project::MidiMappingCc{20}};
    // Sent before the port roles, so the mapping is queued ahead of the command that opens the
    // input. A change that arrived unmapped could reach the session and spoil the zero count at
    // the end.
    ASSERT_TRUE(worker.engine.send(Command::SetMidiMappings{
        {{{"play-knob", source, project::MidiMappingCommandTarget{"transport_play"}}, "global"}}}));
    ASSERT_TRUE(worker.engine.send(Command::SetMidiPortRoles{{controller}, {}}));
    ASSERT_TRUE(eventually([&] {
        const std::scoped_lock lock(worker.mutex);
        return !worker.inputs.empty();
    }));
    // Until the connection is in effect, a message may be lost: repeat the change.
    ASSERT_TRUE(eventually(
        [&] {
            (void)(*ports)->send(std::array<std::uint8_t, 3>{0xB0, 20, 0});
            (void)(*ports)->send(std::array<std::uint8_t, 3>{0xB0, 20, 100});
            // Each try holds a fall to 0 and a rise to 100, so a later pair is a full change again
            // whatever became of the earlier ones. The pause gives the pair time to get through
            // before the check.
            std::this_thread::sleep_for(20ms);
            return !worker.events->of<engine_event::EngineEvent::MappedCommand>().empty();
        },
        20s));
    const auto mapped = worker.events->of<engine_event::EngineEvent::MappedCommand>();
    // Repeated changes may have triggered the mapping more than once, so the first trigger is
    // compared and the number is left open.
    EXPECT_EQ(mapped.front().payload, (engine_event::MappedCommandTrigger{"play-knob", "transport_play"}));
    const auto activity = worker.events->of<engine_event::EngineEvent::MidiInputActivity>();
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity.front().payload.activities.front(),
              (engine_event::MidiInputActivityItem{controller, 0, engine_event::MidiInputActivityKind::Pulse, {}}));
    EXPECT_EQ(worker.log->count("record_incoming_midi"), 0u) << "a consumed change does not play";
}

TEST_F(EngineWorkerOnJack, TheConfiguredMidiClockReachesAJackClientWhilePlaying) {
    auto ports = JackMidiTestPorts::open(unique_client_name("worker-clock"), server);
    ASSERT_TRUE(ports) << ports.error();
    JackWorker worker;
    worker.system_midi_out = true;
    // MIDI clock runs at 24 pulses per quarter note, so a step of 0.25 beats is worth 24 * 0.25 =
    // 6 pulses, and the 12 awaited below take two steps.
    worker.beats_per_tick = 0.25;
    worker.start();
    // Goes before the play, so the clock output is already configured when the transport starts
    // and the start message is due.
    ASSERT_TRUE(worker.engine.send(Command::SetMidiSync{{(*ports)->input_port()}, true, false}));
    ASSERT_TRUE(worker.engine.send(Command::Transport{tc::Play{}}));
    std::size_t clocks = 0;
    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (clocks < 12 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& message : (*ports)->received(1, 100ms)) {
            // 0xF8 is the MIDI timing clock and 0xFA is start, each a message of a single byte;
            // other messages are passed over.
            if (message.bytes == std::vector<std::uint8_t>{0xF8}) ++clocks;
            if (message.bytes == std::vector<std::uint8_t>{0xFA}) started = true;
        }
    }
    // At least 12, not exactly: the loop finishes the batch in hand before it looks at the count
    // again.
    EXPECT_GE(clocks, 12u) << "six pulses per quarter of a beat";
    EXPECT_TRUE(started);
}

} // namespace
} // namespace korvanel::engine_worker
