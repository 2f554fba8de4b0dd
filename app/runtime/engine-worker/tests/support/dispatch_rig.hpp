#pragma once
// The objects a dispatch context points at, owned by the test: the session
// and capture doubles, a recorder, a mapping router, an activity emitter on a
// hand-set clock, a musical context registry, a recording MIDI sink and an
// audio engine state (empty until a test starts an engine). Commands are sent
// into the rig's channel and drained on the test's thread.

#include "fake_playback_session.hpp"

#include "korvanel/engine_worker/command_dispatch.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <array>
#include <memory>

namespace korvanel::engine_worker::testing {

inline daw::midi::MidiMessage midi(std::array<std::uint8_t, 3> bytes) { return *daw::midi::MidiMessage::parse(bytes); }

struct DispatchRig {
    DispatchRig() : session(log) {}
    explicit DispatchRig(FakeProject project) : session(log, std::move(project)) {}

    RecordingEventSink events;
    std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
    FakePlaybackSession session;
    daw::midi::Recorder recorder;
    bool dirty = false;
    Channel<Command> channel = make_channel<Command>();
    daw::scheduler::testing::RecordingMidiCommandSink midi_out;
    AutoInputSelection auto_input;
    audio_engine::AudioEngineState engine;
    SteadyInstant now{};
    MidiInputActivityEmitter activity{[this] { return now; }};
    MappingRouter router;
    std::shared_ptr<CaptureScript> script = std::make_shared<CaptureScript>();
    FakeCaptureRuntime capture{script};
    PluginMusicalContextRegistry musical_contexts;
    MixerInputFactoryPort* input_factory = nullptr;
    RecordingLatencyRegistry* latency_registry = nullptr;

    DispatchContext context() {
        return DispatchContext{events,   session,  recorder,         dirty,         channel.sender,
                               midi_out, auto_input, engine,         activity,      router,
                               capture,  musical_contexts, input_factory, latency_registry};
    }
    void send(Command command) { (void)channel.sender.send(std::move(command)); }
    DrainOutcome drain() {
        DispatchContext c = context();
        return drain_pending_commands(channel.receiver, c);
    }
    // Sends and drains one command.
    void run(Command command) {
        send(std::move(command));
        (void)drain();
    }
};

} // namespace korvanel::engine_worker::testing
