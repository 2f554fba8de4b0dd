/*
 * Adapts the playback library's session coordinator to the port the engine worker drives,
 * translating between the worker's own types and those of playback, project and scheduler. Nearly
 * every call reads or changes the one session state held inside the coordinator. Dispatching a
 * command that installs a project stores its MIDI input routes here, and a later reconcile call
 * opens the matching connections from those stored routes. Incoming MIDI is posted to the worker
 * as a command instead of touching the session directly. Lookups that need a project return an
 * empty result when none is installed.
 */
#include "korvanel/engine_worker/coordinator_session.hpp"

#include "korvanel/playback/audio_engine_slot.hpp"
#include "korvanel/playback_compiler/automation_compile.hpp"
#include "korvanel/playback/engine_chores.hpp"
#include "korvanel/playback_compiler/mapping_adapter.hpp"
#include "korvanel/playback/midi_audition.hpp"
#include "korvanel/playback_compiler/midi_mapping_entry.hpp"
#include "korvanel/playback/playback_effects.hpp"
#include "korvanel/playback/playback_session_coordinator.hpp"
#include "korvanel/playback/recording_commit.hpp"

#include "daw/engine/track_input_source_id.hpp"
#include "daw/scheduler/delay_compensation.hpp"
#include "daw/scheduler/recording_latency.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvanel::engine_worker {

namespace {

using daw::transport::TransportStatus;
using EngineSlotView = playback::GuardedAudioEngineSlot<audio_engine::EngineSlot>;

// Profiles come from the registry for as long as the session keeps it.
class RegistryLatency final : public daw::scheduler::RecordingLatencyProvider {
public:
    explicit RegistryLatency(std::shared_ptr<const daw::scheduler::RecordingLatencyProvider> registry)
        : registry_(std::move(registry)) {}
    [[nodiscard]] daw::scheduler::RecordingLatencyProfile profile_for(std::string_view key) const override {
        return registry_->profile_for(key);
    }

private:
    // Shared ownership keeps the registry provider alive for as long as the session holds this
    // wrapper.
    std::shared_ptr<const daw::scheduler::RecordingLatencyProvider> registry_;
};

// The named MIDI inputs of the routes, each once, in route order.
std::vector<std::string> track_input_ports(const std::vector<playback::MidiInputRoute>& routes) {
    std::vector<std::string> ports;
    for (const auto& route : routes) {
        // Routes without a named input add nothing. Routes with inputs A, none, B, A give [A, B]:
        // the second A is found by the linear search and dropped.
        if (route.midi_input && std::ranges::find(ports, *route.midi_input) == ports.end()) {
            ports.push_back(*route.midi_input);
        }
    }
    return ports;
}

// Returns a pointer into the project, so the caller must keep the project alive while using it.
// The result is null when no track has this id or when the id belongs to a track of another kind;
// among duplicates the first MIDI track wins.
const project::MidiTrack* first_midi_track(const project::Project& project, std::string_view track_id) {
    for (const auto& track : project.model.tracks) {
        if (const auto* midi = std::get_if<project::MidiTrack>(&track); midi != nullptr && midi->id == track_id) {
            return midi;
        }
    }
    return nullptr;
}

// A record-armed audio track records from its logical input port, or from
// its own signal when its input is another mixer node's output; a track
// playing its own clips has nothing to record.
std::vector<AudioCaptureCandidate> audio_capture_candidates(const project::Project& project) {
    std::vector<AudioCaptureCandidate> candidates;
    for (const auto& track : project.model.tracks) {
        const auto* audio = std::get_if<project::AudioTrack>(&track);
        // A track must be audio, armed and have a mixer input to go further. This test also makes
        // the dereferences of mixer_input below valid.
        if (audio == nullptr || !audio->armed || !audio->mixer_input) continue;
        if (const auto* port = std::get_if<project::InputPortInput>(&*audio->mixer_input)) {
            candidates.push_back(AudioCaptureCandidate{audio->id, port->input_port_id});
        } else if (std::holds_alternative<project::MixerOutputInput>(*audio->mixer_input)) {
            // An empty port marks a track that records its own signal. Any other kind of input
            // falls through both branches and yields no candidate.
            candidates.push_back(AudioCaptureCandidate{audio->id, std::nullopt});
        }
    }
    return candidates;
}

// Flattens a stored mapping into the form the MIDI router matches on. A mapping with no source or
// no target yet is still converted, with that side left unset.
CoreMappingEntry router_entry(const MidiMappingEntry& entry) {
    const project::MidiMappingDefinition& definition = entry.definition;
    CoreMappingEntry core;
    core.id = definition.id;
    if (definition.source) {
        // The message must hold a MidiMappingCc; std::get would throw std::bad_variant_access for
        // any other alternative.
        const auto& cc = std::get<project::MidiMappingCc>(definition.source->message);
        core.source = daw::midi::MappingSource{definition.source->device_key, definition.source->channel, cc.number};
    }
    if (definition.target) {
        // The final branch takes every alternative that is neither a command nor a parameter, so a
        // new target kind without a macro_id fails to compile here instead of being misrouted at
        // run time.
        core.target = std::visit(
            [](const auto& target) -> daw::midi::MappingTarget<project::AutomationTarget> {
                using T = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<T, project::MidiMappingCommandTarget>) {
                    return daw::midi::CommandTarget{target.command};
                } else if constexpr (std::is_same_v<T, project::MidiMappingParameterTarget>) {
                    return daw::midi::ParameterTarget<project::AutomationTarget>{target.parameter};
                } else {
                    return daw::midi::MacroTarget{target.macro_id};
                }
            },
            *definition.target);
    }
    core.takeover = definition.takeover;
    core.range_min = definition.range_min;
    core.range_max = definition.range_max;
    // An absent invert setting counts as not inverted.
    core.invert = definition.invert.value_or(false);
    // Only the scope flag is taken from the playback conversion, so the rule that turns a scope
    // into project_scoped stays in one place.
    core.project_scoped = playback::to_core_entry({definition, entry.scope}).project_scoped;
    return core;
}

// Holds no lock of its own, so its methods must not be called concurrently. Engine access goes
// through a short-lived slot view built in each method that needs one, which is not kept after the
// call.
class CoordinatorSession final : public PlaybackSessionPort {
public:
    // The coordinator gets a copy of the event sink and autosave the moved original. That works
    // because coordinator_ is declared before autosave_ and members are initialised in declaration
    // order; swapping the two declarations would hand the coordinator an empty pointer.
    CoordinatorSession(std::shared_ptr<engine_event::EngineEventSink> events, const CoordinatorSessionOptions& options)
        : coordinator_(events, options.time),
          autosave_(options.autosave_dir, options.autosave_store, std::move(events), options.time,
                    options.spawn_autosave),
          midi_input_opener_(options.midi_input_opener) {
        // Set in the body because session() reaches into coordinator_, which has to be constructed
        // first.
        session().release_replaced_project = options.release_replaced_project;
    }

    // ---- Transport fields ----
    [[nodiscard]] bool playing() const override { return session().status == TransportStatus::Playing; }
    [[nodiscard]] double position_beats() const override { return transport().position_beats; }
    [[nodiscard]] LoopRange loop_range() const override {
        const auto& t = transport();
        return {t.loop_enabled, t.loop_start_beats, t.loop_end_beats};
    }
    [[nodiscard]] const daw::transport::TempoMap& tempo_map() const override { return transport().tempo_map; }
    // Combines the session clock with the transport, so the value belongs to the moment of the
    // call and is not a stored field.
    [[nodiscard]] std::uint64_t current_sample_position() const override {
        return session().clock.current_sample_position(transport());
    }
    [[nodiscard]] bool has_project() const override { return session().project != nullptr; }
    [[nodiscard]] std::shared_ptr<const daw::transport::ProcessTimeline> process_timeline() const override {
        return session().process_timeline;
    }
    [[nodiscard]] engine_event::TransportSnapshot transport_snapshot(std::uint64_t snapshot_revision) const override {
        return playback::engine_chores::transport_snapshot(session(), snapshot_revision);
    }
    void set_record_mode(bool enabled) override { session().midi_recording = enabled; }
    // The session reads each track's profile from the registry from now on.
    void use_recording_latency_registry(std::shared_ptr<RecordingLatencyRegistry> registry) override {
        // Replaces the provider installed before. The registry is wrapped twice: the inner
        // provider is shared, while the session owns the outer adapter alone.
        session().recording_latency = std::make_unique<RegistryLatency>(
            std::make_shared<audio_recording::RegistryRecordingLatencyProvider>(std::move(registry)));
    }
    PlaybackRuntimeQueues take_runtime_queues() override {
        // Each queue is swapped for an empty one, so an entry is handed out once: with two MIDI
        // commands waiting, the first call returns both and an immediate second call returns none.
        // The dispatch backlog stays in the runtime and is only reported as a flag saying whether
        // anything is left in it.
        playback::PlaybackRuntimeState& runtime = session().runtime;
        return {std::exchange(runtime.audio_intents, {}), std::exchange(runtime.midi_commands, {}),
                std::exchange(runtime.intents, {}), std::exchange(runtime.pending_process_timeline, {}),
                !runtime.dispatch_backlog.empty()};
    }
    void push_midi_command(daw::scheduler::MidiCommand command) override {
        // Appended behind the commands already waiting; the next take_runtime_queues call hands it
        // out in that order.
        session().runtime.midi_commands.push_back(std::move(command));
    }

    // ---- Session operations ----
    TransportDispatchOutcome dispatch_transport_command(TransportCommand command, daw::scheduler::MidiCommandSink& sink,
                                                        daw::midi::Recorder& recorder) override {
        playback::TransportDispatchOutcome dispatched =
            coordinator_.dispatch_transport_command(std::move(command), sink, recorder);
        TransportDispatchOutcome outcome;
        outcome.initial_programs = std::move(dispatched.initial_programs);
        outcome.snapshot_dirty = dispatched.snapshot_dirty;
        // Present only when the command installed a project. For other commands the stored routes
        // stay as they are.
        if (dispatched.set_project_outcome) {
            // The port names must be copied out before the next statement moves the routes away;
            // in the other order the worker would get an empty list.
            outcome.set_project_outcome = SetProjectOutcome{track_input_ports(dispatched.set_project_outcome->input_routes)};
            // The full routes stay here for reconcile_midi_inputs, while the worker sees only the
            // port names.
            installed_routes_ = std::move(dispatched.set_project_outcome->input_routes);
        }
        return outcome;
    }
    void set_midi_output(std::optional<std::string> port_name, daw::scheduler::MidiCommandSink& sink) override {
        coordinator_.set_midi_output(port_name, sink);
    }
    bool record_incoming_midi(std::string_view port, const daw::midi::MidiMessage& message,
                              const std::set<std::string>& track_ports, const AutoInputSelection& auto_input,
                              audio_engine::AudioEngineState& engine, daw::scheduler::MidiCommandSink& sink,
                              daw::midi::Recorder& recorder) override {
        // The worker hands back the set it read from here; another set is copied.
        const bool own = midi_inputs_ && &track_ports == &track_ports_;
        // Stays empty when the caller passed this session's own set, which avoids rebuilding a
        // name set for each incoming message.
        const daw::midi::PortNameSet copied =
            own ? daw::midi::PortNameSet{} : daw::midi::PortNameSet(track_ports.begin(), track_ports.end());
        // Both possible referents outlive the call below: one belongs to the open MIDI inputs, the
        // other is the local copy. The first matches track_ports_ because set_midi_port_roles
        // updates the two together.
        const daw::midi::PortNameSet& ports = own ? midi_inputs_->track_ports() : copied;
        EngineSlotView slot(engine.engine());
        return coordinator_.record_incoming_midi(port, message, ports,
                                                 daw::midi::AutoInputState{auto_input.selected_track_id,
                                                                           auto_input.enabled},
                                                 slot, sink, recorder);
    }
    void send_program_change(std::string_view track_id, std::optional<std::uint8_t> bank_msb,
                             std::optional<std::uint8_t> bank_lsb, std::uint8_t program,
                             daw::scheduler::MidiCommandSink& sink) override {
        // Copying the pointer keeps the project alive until the method returns, so the track
        // pointer found in it stays valid. With no project, or an unknown track id, nothing is
        // sent.
        const auto project = session().project;
        if (!project) return;
        if (const project::MidiTrack* track = first_midi_track(*project, track_id)) {
            playback::effects::send_track_program(*track, bank_msb, bank_lsb, program, sink);
        }
    }
    void audition_note_on(std::string_view track_id, std::uint8_t pitch, std::uint8_t velocity,
                          daw::scheduler::MidiCommandSink& sink, audio_engine::AudioEngineState& engine) override {
        const auto project = session().project;
        if (!project) return;
        EngineSlotView slot(engine.engine());
        // The note gets the sink for external MIDI, and the result of play_note goes on to the
        // coordinator, which delivers instrument events through the engine slot. audition_note_off
        // takes the same path, so both ends of a note are routed alike.
        coordinator_.dispatch_audition_instrument_event(
            playback::midi_audition::play_note(project->model.tracks, track_id, pitch, velocity, sink), slot);
    }
    void audition_note_off(std::string_view track_id, std::uint8_t pitch, daw::scheduler::MidiCommandSink& sink,
                           audio_engine::AudioEngineState& engine) override {
        const auto project = session().project;
        if (!project) return;
        EngineSlotView slot(engine.engine());
        coordinator_.dispatch_audition_instrument_event(
            playback::midi_audition::stop_note(project->model.tracks, track_id, pitch, sink), slot);
    }
    void apply_plugin_panic(bool requested, audio_engine::AudioEngineState& engine) override {
        EngineSlotView slot(engine.engine());
        // The flag is passed on even when false, leaving the decision to the coordinator.
        coordinator_.apply_plugin_panic(requested, slot);
    }
    void apply_requested_instrument_midi_dispatch(bool requested, audio_engine::AudioEngineState& engine) override {
        EngineSlotView slot(engine.engine());
        coordinator_.apply_requested_instrument_midi_dispatch(requested, slot);
    }
    void advance_playback_tick(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder) override {
        (void)session().advance_playback_tick(sink, recorder);
    }
    void install_delay_compensation(DelayCompensationTable table, std::optional<std::uint32_t> sample_rate) override {
        // The table is moved into a heap-allocated map whose ownership passes to the session.
        auto delays = std::make_unique<daw::scheduler::SourceDelayMap>();
        delays->delays = std::move(table);
        session().install_delay_compensation(std::move(delays), sample_rate);
    }
    [[nodiscard]] std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(
        const RecordedTakeFile& take, const PunchRange& punch) override {
        // The braces fill the playback structs by position, so the order of these fields must
        // follow their declarations. generic_string() writes the path with forward slashes on
        // every platform.
        return playback::build_recorded_clip_commit(
            {take.track_id, take.path.generic_string(), take.start_beat, take.recording, take.captured_at_sample},
            session().recording_commit_context(take.track_id), {punch.punch_in, punch.punch_out});
    }
    [[nodiscard]] std::vector<AudioCaptureCandidate> capture_candidates() const override {
        const auto project = session().project;
        // Without a project there is nothing to arm, so the list is empty.
        return project ? audio_capture_candidates(*project) : std::vector<AudioCaptureCandidate>{};
    }

    // ---- Engine chores ----
    bool sync_audio_runtime_generation(audio_engine::AudioEngineState& engine,
                                       MixerInputFactoryPort* factory) override {
        EngineSlotView slot(engine.engine());
        // The real input factory is also the one reset for a new rate.
        auto* mixer_inputs = dynamic_cast<playback::MixerInputSourceFactory*>(factory);
        // A null factory, or one of another type, makes the cast give null, so the callee has to
        // accept a null pointer. generation_ is a member so that it persists from one call to the
        // next.
        return playback::engine_chores::sync_audio_runtime_generation(session(), slot, mixer_inputs, generation_);
    }
    void drain_audio_runtime_and_release_taps(
        audio_engine::AudioEngineState& engine,
        const std::shared_ptr<daw::engine::PluginRetirementQueue>& retirement_queue) override {
        EngineSlotView slot(engine.engine());
        // Only a raw pointer is lent for the call; the caller's shared pointer keeps the queue
        // alive, and it is null when the caller has none.
        playback::engine_chores::drain_audio_runtime_and_release_taps(slot, retirement_queue.get());
    }

    // ---- Autosave ----
    void set_autosave_target(std::string target) override { autosave_.set_target(target); }
    void autosave_tick() override { autosave_.tick(session()); }

    // ---- The project's MIDI input connections ----
    void set_midi_port_roles(std::vector<std::string> control_ports, std::vector<std::string> track_ports,
                             const CommandSender& sender) override {
        // The connections learn the roles first, then the local sets are refreshed. Both must
        // change together, since record_incoming_midi swaps one for the other.
        midi_inputs(sender).set_port_roles(control_ports, track_ports);
        control_ports_ = {control_ports.begin(), control_ports.end()};
        track_ports_ = {track_ports.begin(), track_ports.end()};
    }
    void reconcile_midi_inputs(const SetProjectOutcome&, daw::midi::Recorder& recorder,
                               const CommandSender& sender) override {
        // Works from the routes saved by the last project install, not from the outcome argument,
        // so it has to run after that dispatch. The project pointer is null when none is
        // installed.
        midi_inputs(sender).reconcile(installed_routes_, session().project.get(), recorder);
    }
    [[nodiscard]] const std::set<std::string>& control_ports() const override { return control_ports_; }
    // Pass this reference on to record_incoming_midi as it is: that method compares addresses, and
    // an equal copy would make it build a new name set for every message.
    [[nodiscard]] const std::set<std::string>& track_ports() const override { return track_ports_; }

    // ---- Mapping lookups on the installed project ----
    [[nodiscard]] std::optional<double> current_normalized_for_target(
        const project::AutomationTarget& target) const override {
        const auto project = session().project;
        if (!project) return std::nullopt;
        return playback::current_normalized_for_target(*project, target);
    }
    [[nodiscard]] std::optional<daw::core::AudioSourceId> source_id_for_track(std::string_view track_id) const override {
        const auto project = session().project;
        if (!project) return std::nullopt;
        // The track input id function is passed in as a callable, next to the instrument source
        // map of the running session.
        return playback::source_id_for_track(*project, track_id, instrument_sources(), daw::engine::track_input_source_id);
    }
    [[nodiscard]] std::optional<PluginParamSource> plugin_param_source(
        const project::AutomationTarget& target) const override {
        const auto project = session().project;
        if (!project) return std::nullopt;
        const auto located = playback::plugin_param_source(*project, target, instrument_sources());
        // A target that is not found gives the same empty result as a missing project.
        if (!located) return std::nullopt;
        return PluginParamSource{located->slot, located->source};
    }
    [[nodiscard]] CoreMappingEntry to_core_entry(const MidiMappingEntry& entry) const override {
        return router_entry(entry);
    }

private:
    [[nodiscard]] playback::PlaybackSessionState& session() noexcept { return coordinator_.session; }
    [[nodiscard]] const playback::PlaybackSessionState& session() const noexcept { return coordinator_.session; }
    [[nodiscard]] const daw::transport::Transport& transport() const noexcept { return session().transport.transport(); }
    [[nodiscard]] const daw::scheduler::InstrumentSourceMap& instrument_sources() const noexcept {
        return session().runtime.instrument_runtime.instrument_sources();
    }

    // Opened on first use, posting to the worker that first names a sender.
    playback::ProjectMidiInputRuntime& midi_inputs(const CommandSender& sender) {
        // Whoever calls first fixes the sender: later calls return the existing runtime and ignore
        // theirs.
        if (!midi_inputs_) {
            // The callback owns a copy of the sender, so it does not depend on the caller's
            // reference. A failed send is ignored, which drops the message once the worker no
            // longer takes commands.
            midi_inputs_.emplace(midi_input_opener_(
                [sender](const std::string& port, const daw::midi::MidiMessage& message) {
                    (void)sender.send(Command::MidiInput{port, message});
                }));
        }
        return *midi_inputs_;
    }

    playback::PlaybackSessionCoordinator coordinator_;
    playback::AutosaveRuntime autosave_;
    playback::AudioRuntimeGeneration generation_;
    // Replaced whenever a dispatched command installs a project, and read by
    // reconcile_midi_inputs.
    std::vector<playback::MidiInputRoute> installed_routes_;
    MidiInputOpenerFactory midi_input_opener_;
    std::set<std::string> control_ports_;
    std::set<std::string> track_ports_;
    // Last: its connections post to the worker until they are closed.
    std::optional<playback::ProjectMidiInputRuntime> midi_inputs_;
};

} // namespace

PlaybackSessionFactory coordinator_session_factory(CoordinatorSessionOptions options) {
    // The options live inside the returned function and are passed by const reference, so the
    // factory can be called repeatedly and each session starts from the same settings.
    return [options = std::move(options)](std::shared_ptr<engine_event::EngineEventSink> events) {
        // The explicit conversion to the port type makes the lambda return a base pointer.
        return std::unique_ptr<PlaybackSessionPort>(std::make_unique<CoordinatorSession>(std::move(events), options));
    };
}

} // namespace korvanel::engine_worker
