#pragma once
// What the engine worker needs of the playback session it owns: the transport
// fields it reads, the session's operations (transport commands, MIDI output
// and input, audition, program changes, the runtime calls of the plan, the
// playback tick, delay compensation, take commits), the engine chores, the
// autosave runtime, the project's MIDI input connections and the lookups of
// the mapping conversion. One implementation wraps the session coordinator;
// tests use a double. Engine worker thread only: created there (through the
// factory given to `Engine::start`) and never shared, so nothing is locked.

#include "korvanel/engine_worker/engine_command.hpp"
#include "korvanel/engine_worker/recording_ports.hpp"
#include "korvanel/engine_worker/transport_command.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/engine_event/transport_payloads.hpp"
#include "korvanel/playback/playback_audio_intent.hpp"
#include "korvanel/playback/playback_runtime_state.hpp"
#include "korvanel/project/automation_target.hpp"

#include "daw/core/plugin_slot_kind.hpp"
#include "daw/core/source_id.hpp"
#include "daw/engine/audio_engine.hpp"
#include "daw/midi/midi_mapping_router.hpp"
#include "daw/midi/midi_message.hpp"
#include "daw/midi/recorder.hpp"
#include "daw/scheduler/midi_command_sink.hpp"
#include "daw/transport/process_timeline.hpp"
#include "daw/transport/tempo_map.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::engine_worker {

using MappingRouter = daw::midi::MidiMappingRouter<project::AutomationTarget>;
using CoreMappingEntry = daw::midi::MidiMappingEntry<project::AutomationTarget>;
using MappingTargetIntent = daw::midi::MappingTargetIntent<project::AutomationTarget>;

// What one session step leaves for the runtime; taking it leaves it empty.
struct PlaybackRuntimeQueues {
    std::vector<playback::PlaybackAudioIntent> audio_intents;
    std::vector<daw::scheduler::MidiCommand> midi_commands;
    // The plug-in panic and the instrument dispatch flags.
    playback::PlaybackRuntimeIntents intents;
    std::shared_ptr<const daw::transport::ProcessTimeline> process_timeline;
    // The session still holds blocks or values the engine refused: the
    // instrument dispatch sends them even when none is requested.
    bool refused_dispatch_waits = false;

    [[nodiscard]] bool empty() const noexcept {
        return audio_intents.empty() && midi_commands.empty() &&
               !process_timeline && !intents.plugin_panic_requested && !intents.instrument_midi_dispatch_requested &&
               !refused_dispatch_waits;
    }
};

// What a project install tells the MIDI input connections.
struct SetProjectOutcome {
    std::vector<std::string> track_input_ports;
    friend bool operator==(const SetProjectOutcome&, const SetProjectOutcome&) = default;
};

struct TransportDispatchOutcome {
    std::optional<engine_event::InitialProgramsSent> initial_programs;
    std::optional<SetProjectOutcome> set_project_outcome;
    bool snapshot_dirty = false;
};

struct LoopRange {
    bool enabled = false;
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const LoopRange&, const LoopRange&) = default;
};

// Which track records MIDI when no track is armed.
struct AutoInputSelection {
    std::optional<std::string> selected_track_id;
    bool enabled = false;
    friend bool operator==(const AutoInputSelection&, const AutoInputSelection&) = default;
};

// Where a plug-in parameter lives in the running engine.
struct PluginParamSource {
    daw::core::PluginSlotKind slot;
    daw::core::AudioSourceId source;
};

class PlaybackSessionPort {
public:
    virtual ~PlaybackSessionPort() = default;

    // ---- Transport fields ----
    [[nodiscard]] virtual bool playing() const = 0;
    [[nodiscard]] virtual double position_beats() const = 0;
    [[nodiscard]] virtual LoopRange loop_range() const = 0;
    [[nodiscard]] virtual const daw::transport::TempoMap& tempo_map() const = 0;
    // The engine's sample counter when the session follows one, else the
    // position at the session's fallback rate.
    [[nodiscard]] virtual std::uint64_t current_sample_position() const = 0;
    [[nodiscard]] virtual bool has_project() const = 0;
    [[nodiscard]] virtual std::shared_ptr<const daw::transport::ProcessTimeline> process_timeline() const = 0;
    // The published form; `snapshot_revision` is the publisher's counter.
    [[nodiscard]] virtual engine_event::TransportSnapshot transport_snapshot(std::uint64_t snapshot_revision) const = 0;
    virtual void set_record_mode(bool enabled) = 0;
    // Recording latency from then on comes from `registry`.
    virtual void use_recording_latency_registry(std::shared_ptr<RecordingLatencyRegistry> registry) = 0;
    virtual PlaybackRuntimeQueues take_runtime_queues() = 0;
    // Appended to the pending MIDI commands of the next plan.
    virtual void push_midi_command(daw::scheduler::MidiCommand command) = 0;

    // ---- Session operations ----
    virtual TransportDispatchOutcome dispatch_transport_command(TransportCommand command,
                                                                daw::scheduler::MidiCommandSink& sink,
                                                                daw::midi::Recorder& recorder) = 0;
    virtual void set_midi_output(std::optional<std::string> port_name, daw::scheduler::MidiCommandSink& sink) = 0;
    // True when the transport snapshot must be published again.
    virtual bool record_incoming_midi(std::string_view port, const daw::midi::MidiMessage& message,
                                      const std::set<std::string>& track_ports, const AutoInputSelection& auto_input,
                                      audio_engine::AudioEngineState& engine, daw::scheduler::MidiCommandSink& sink,
                                      daw::midi::Recorder& recorder) = 0;
    // The first MIDI track with that id gets the program; nothing without one or without a project.
    virtual void send_program_change(std::string_view track_id, std::optional<std::uint8_t> bank_msb,
                                     std::optional<std::uint8_t> bank_lsb, std::uint8_t program,
                                     daw::scheduler::MidiCommandSink& sink) = 0;
    // Nothing without a project.
    virtual void audition_note_on(std::string_view track_id, std::uint8_t pitch, std::uint8_t velocity,
                                  daw::scheduler::MidiCommandSink& sink, audio_engine::AudioEngineState& engine) = 0;
    virtual void audition_note_off(std::string_view track_id, std::uint8_t pitch,
                                   daw::scheduler::MidiCommandSink& sink, audio_engine::AudioEngineState& engine) = 0;
    virtual void apply_plugin_panic(bool requested, audio_engine::AudioEngineState& engine) = 0;
    virtual void apply_requested_instrument_midi_dispatch(bool requested, audio_engine::AudioEngineState& engine) = 0;
    // Once per cycle while playing.
    virtual void advance_playback_tick(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder) = 0;
    virtual void install_delay_compensation(DelayCompensationTable table, std::optional<std::uint32_t> sample_rate) = 0;
    // The clip a finished take becomes; none when it lies outside the punch range.
    [[nodiscard]] virtual std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(
        const RecordedTakeFile& take, const PunchRange& punch) = 0;
    [[nodiscard]] virtual std::vector<AudioCaptureCandidate> capture_candidates() const = 0;

    // ---- Engine chores ----
    // True when a newly started engine or a new sample rate was taken over.
    virtual bool sync_audio_runtime_generation(audio_engine::AudioEngineState& engine,
                                               MixerInputFactoryPort* factory) = 0;
    virtual void drain_audio_runtime_and_release_taps(
        audio_engine::AudioEngineState& engine,
        const std::shared_ptr<daw::engine::PluginRetirementQueue>& retirement_queue) = 0;

    // ---- Autosave ----
    virtual void set_autosave_target(std::string target) = 0;
    virtual void autosave_tick() = 0;

    // ---- The project's MIDI input connections ----
    virtual void set_midi_port_roles(std::vector<std::string> control_ports, std::vector<std::string> track_ports,
                                     const CommandSender& sender) = 0;
    virtual void reconcile_midi_inputs(const SetProjectOutcome& outcome, daw::midi::Recorder& recorder,
                                       const CommandSender& sender) = 0;
    [[nodiscard]] virtual const std::set<std::string>& control_ports() const = 0;
    [[nodiscard]] virtual const std::set<std::string>& track_ports() const = 0;

    // ---- Mapping lookups on the installed project ----
    [[nodiscard]] virtual std::optional<double> current_normalized_for_target(
        const project::AutomationTarget& target) const = 0;
    [[nodiscard]] virtual std::optional<daw::core::AudioSourceId> source_id_for_track(
        std::string_view track_id) const = 0;
    [[nodiscard]] virtual std::optional<PluginParamSource> plugin_param_source(
        const project::AutomationTarget& target) const = 0;
    [[nodiscard]] virtual CoreMappingEntry to_core_entry(const MidiMappingEntry& entry) const = 0;
};

// Builds the session on the worker thread, reporting through `events`.
using PlaybackSessionFactory =
    std::function<std::unique_ptr<PlaybackSessionPort>(std::shared_ptr<engine_event::EngineEventSink> events)>;

// Builds the capture runtime on the worker thread.
using CaptureRuntimeFactory = std::function<std::unique_ptr<CaptureRuntimePort>()>;

} // namespace korvanel::engine_worker
