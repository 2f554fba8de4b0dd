#pragma once
// The body of the engine worker thread "daw-engine": the state it owns (the
// playback session, the MIDI out worker, the recorder, the mapping router, the
// activity emitter, the musical context registry, the capture runtime) and
// one cycle of it: follow the audio engine, take in the pending commands,
// apply the session's plan, advance playback, publish the snapshot, release a
// waiting caller, then the periodic chores. `run_loop` repeats cycles 16 ms
// apart until a shutdown, then runs the exit sequence: capture and transport
// stopped, the writers finished and every take written then committed and
// named on standard error. Engine worker thread only; nothing here fails.

#include "korvanel/engine_worker/command_dispatch.hpp"
#include "korvanel/engine_worker/engine_command.hpp"
#include "korvanel/engine_worker/mapping_commands.hpp"
#include "korvanel/engine_worker/midi_input_activity_emitter.hpp"
#include "korvanel/engine_worker/playback_session_port.hpp"
#include "korvanel/engine_worker/plugin_musical_context_registry.hpp"
#include "korvanel/engine_worker/recording_ports.hpp"
#include "korvanel/engine_worker/transport_runtime_plan.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/playback/dispatch_lead.hpp"

#include "daw/engine/audio_engine.hpp"
#include "daw/midi/recorder.hpp"
#include "daw/scheduler/midi_command_sink.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvanel::engine_worker {

// The playback session sends instrument MIDI and automation far enough ahead for it.
inline constexpr std::chrono::milliseconds kCyclePeriod = playback::kEngineWorkerPeriod;
inline constexpr std::chrono::milliseconds kProgressInterval{33};
inline constexpr std::chrono::milliseconds kMonitorInterval{33};

using MidiOutFactory = std::function<std::unique_ptr<daw::scheduler::MidiCommandSink>()>;

// What `Engine::start` is given; the factories run on the worker thread.
struct EngineStartArgs {
    std::shared_ptr<engine_event::EngineEventSink> events;
    PlaybackSessionFactory session_factory;
    // None: a worker that never records.
    CaptureRuntimeFactory capture_factory;
    // None: the MIDI out worker over the system's MIDI layer.
    MidiOutFactory midi_out_factory;
    std::optional<std::filesystem::path> audio_folder;
    audio_engine::AudioEngineState audio_engine;
    NowFunction now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds cycle_period = kCyclePeriod;
};

struct WorkerInputs {
    EngineStartArgs args;
    CommandReceiver receiver;
    CommandSender own_sender;
    std::shared_ptr<MixerInputFactoryPort> input_factory;
    std::shared_ptr<RecordingLatencyRegistry> latency_registry;
    std::shared_ptr<daw::engine::PluginRetirementQueue> retirement_queue;
    std::shared_ptr<TransportSnapshotSlot> snapshot;
    std::shared_ptr<ProcessTimelineSlot> process_timeline;
};

class EngineWorkerCycle {
public:
    // Builds the worker's state in its fixed order; call on the worker thread.
    explicit EngineWorkerCycle(WorkerInputs inputs);
    ~EngineWorkerCycle();
    EngineWorkerCycle(const EngineWorkerCycle&) = delete;
    EngineWorkerCycle& operator=(const EngineWorkerCycle&) = delete;

    // Steps 1 to 15 of one cycle; false when a shutdown (or the loss of every
    // sender) ended the drain, after which only `exit_sequence` may run.
    bool run_once();
    void exit_sequence();

    [[nodiscard]] PlaybackSessionPort& session() noexcept { return *session_; }
    [[nodiscard]] const PendingTransportCommands& pending_transport() const noexcept { return pending_transport_; }
    [[nodiscard]] const PendingMappingValues& pending_mapping_values() const noexcept { return pending_mapping_; }
    [[nodiscard]] MappingRouter& router() noexcept { return router_; }

private:
    DispatchContext context();
    void apply_plan();
    void publish_snapshot_if_dirty();
    void send_due_mapping_values(SteadyInstant now);
    void emit_monitor_batch(SteadyInstant now);
    void emit_capture_progress(SteadyInstant now);
    // Step 15; at shutdown also names each take's file.
    void commit_finished_takes(bool at_shutdown);
    // An engine whose device stream ended plays nothing: the transport and
    // any recording stop as a stop command would stop them, once.
    void stop_when_the_output_is_lost();

    WorkerInputs in_;
    engine_event::EngineEventSink& events_;
    std::unique_ptr<PlaybackSessionPort> session_;
    bool dirty_ = true;
    bool output_lost_ = false;
    std::uint64_t snapshot_revision_ = 0;
    std::unique_ptr<daw::scheduler::MidiCommandSink> midi_out_;
    daw::midi::Recorder recorder_;
    MidiInputActivityEmitter activity_;
    MappingRouter router_;
    AutoInputSelection auto_input_;
    PluginMusicalContextRegistry musical_contexts_;
    PendingTransportCommands pending_transport_;
    PendingMappingValues pending_mapping_;
    std::unique_ptr<CaptureRuntimePort> capture_;
    std::vector<engine_event::CaptureProgressChunk> pending_progress_;
    SteadyInstant last_progress_emit_;
};

// The thread body: cycles `cycle_period` apart, then the exit sequence.
void run_loop(WorkerInputs inputs);

} // namespace korvanel::engine_worker
