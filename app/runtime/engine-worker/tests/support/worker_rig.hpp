#pragma once
// One engine worker's state driven cycle by cycle on the test's thread, over
// the doubles of the session and capture ports, a recording MIDI sink, a
// hand-set clock and (when a test starts one) an audio engine on the fake
// back end. Commands go in through `sender`, as other threads would send them.

#include "fake_playback_session.hpp"

#include "korvanel/engine_worker/engine_worker_cycle.hpp"

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace korvanel::engine_worker::testing {

struct WorkerRig {
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
    std::shared_ptr<CaptureScript> capture = std::make_shared<CaptureScript>();
    std::shared_ptr<RecordingLatencyRegistry> latency;
    std::shared_ptr<MixerInputFactoryPort> input_factory;
    std::optional<FakeProject> project;
    // When set, the worker runs this session instead of the double.
    PlaybackSessionFactory session_factory;
    audio_engine::AudioEngineState engine;
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend;
    SteadyInstant now{};
    daw::scheduler::testing::RecordingMidiCommandSink* midi = nullptr;
    std::shared_ptr<TransportSnapshotSlot> snapshot = std::make_shared<TransportSnapshotSlot>();
    std::shared_ptr<ProcessTimelineSlot> timeline = std::make_shared<ProcessTimelineSlot>();
    std::optional<CommandSender> sender;
    std::unique_ptr<EngineWorkerCycle> cycle;

    // An engine on the fake back end whose blocks the test pumps.
    void start_audio_engine(std::uint32_t rate = 48'000) {
        backend = audio_engine::testing::fake_backend_with_output(rate);
        engine.store_engine(audio_engine::testing::start_fake_engine(backend, rate));
    }
    void pump(std::uint32_t frames = 256) {
        backend->pump(daw::audio_device::AudioDeviceId{"name:v1:out:Fake Out"}, frames);
    }

    void build() {
        timeline->store(std::make_shared<const daw::transport::ProcessTimeline>());
        Channel<Command> channel = make_channel<Command>();
        sender.emplace(channel.sender);
        EngineStartArgs args;
        args.events = events;
        args.session_factory = session_factory;
        if (!args.session_factory) {
            args.session_factory = [log = log, project = project](std::shared_ptr<engine_event::EngineEventSink>) {
                return project ? std::make_unique<FakePlaybackSession>(log, *project)
                               : std::make_unique<FakePlaybackSession>(log);
            };
        }
        args.capture_factory = [script = capture] { return std::make_unique<FakeCaptureRuntime>(script); };
        args.midi_out_factory = [this] {
            auto sink = std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>();
            midi = sink.get();
            return sink;
        };
        args.audio_engine = engine;
        args.now = [this] { return now; };
        cycle = std::make_unique<EngineWorkerCycle>(WorkerInputs{std::move(args), std::move(channel.receiver),
                                                                 std::move(channel.sender), input_factory, latency,
                                                                 nullptr, snapshot, timeline});
    }

    void send(Command command) { ASSERT_TRUE(sender->send(std::move(command))); }
    bool run_once() { return cycle->run_once(); }
    void advance(std::chrono::milliseconds by) { now += by; }
    FakePlaybackSession& session() { return dynamic_cast<FakePlaybackSession&>(cycle->session()); }
};

} // namespace korvanel::engine_worker::testing
