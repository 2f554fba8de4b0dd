/*
 * Keeps transport, project and capture state in plain fields so that worker code can run without
 * real playback, files or devices. Transport commands change those fields and append audio intents
 * and MIDI commands to queues that the caller empties with take_runtime_queues. What tests look at
 * goes into a SessionLog or a CaptureScript, each shared by pointer between the test and its
 * double and guarded by its own mutex. Those mutexes are not recursive, so a method must not call
 * add while it already holds the lock.
 */
#pragma once
// Test doubles of the engine worker's ports: a playback session with a
// minimal transport (position and insertion marker in beats, a playing flag,
// a loop range, a constant tempo) that leaves the intents a real session
// leaves, a capture runtime whose workers and takes the test scripts and an
// event sink that keeps every event. Every call is logged by name so tests
// can check order. The session and the
// capture runtime are used on the worker thread; the sink and the logs lock.

#include "korvanel/engine_worker/playback_session_port.hpp"
#include "korvanel/engine_worker/recording_ports.hpp"

#include "korvanel/engine_event/engine_event_sink.hpp"

#include "daw/engine/track_input_source_id.hpp"
#include "daw/transport/time_signature_map.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvanel::engine_worker::testing {

namespace intent = playback::audio_intent;

// Stores events in the order they are emitted, under a lock, so that one thread may emit while
// another reads.
class RecordingEventSink final : public engine_event::EngineEventSink {
public:
    void emit(const engine_event::EngineEvent& event) override {
        const std::scoped_lock lock(mutex_);
        events_.push_back(event);
    }
    // Returns a copy, so the caller can walk the list while further events arrive.
    [[nodiscard]] std::vector<engine_event::EngineEvent> events() const {
        const std::scoped_lock lock(mutex_);
        return events_;
    }
    template <typename Kind>
    [[nodiscard]] std::vector<Kind> of() const {
        std::vector<Kind> found;
        // Takes no lock of its own, because events() locks and returns a copy; locking here as
        // well would deadlock on the same mutex.
        for (const auto& event : events()) {
            if (const auto* kind = std::get_if<Kind>(&event.value)) found.push_back(*kind);
        }
        return found;
    }
    void clear() {
        const std::scoped_lock lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<engine_event::EngineEvent> events_;
};

// Shared between the test and the session it made, which runs on the worker.
struct SessionLog {
    // Guards the fields below. It is mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<TransportCommand> transport_commands;
    std::vector<std::string> recorded_midi_ports;
    // Holds just the latest selection passed with incoming MIDI; it stays empty until the first
    // such call.
    std::optional<AutoInputSelection> last_auto_input;
    std::vector<std::string> autosave_targets;
    bool record_mode = false;

    void add(std::string call) {
        const std::scoped_lock lock(mutex);
        calls.push_back(std::move(call));
    }
    [[nodiscard]] std::vector<std::string> snapshot() const {
        const std::scoped_lock lock(mutex);
        return calls;
    }
    // Counts exact matches of the whole string. For calls logged with a suffix, such as
    // "plugin_panic:on", the suffix has to be part of the argument.
    [[nodiscard]] std::size_t count(std::string_view call) const {
        const std::scoped_lock lock(mutex);
        return static_cast<std::size_t>(std::ranges::count(calls, call));
    }
};

struct FakeTrack {
    std::string id{};
    std::optional<std::string> input_port{}; // for audio capture; none: own signal
    // Tracks without this flag are left out of capture_candidates.
    bool armed_audio = false;
};

// How the double's project looks, set before the worker builds the session.
struct FakeProject {
    std::vector<FakeTrack> tracks{};
};

class FakePlaybackSession final : public PlaybackSessionPort {
public:
    // Leaves the project unset, so has_project is false and the track lookups find nothing. The
    // other constructor sets one, and even a project without tracks then counts as present.
    explicit FakePlaybackSession(std::shared_ptr<SessionLog> log)
        : log_(std::move(log)), timeline_(std::make_shared<const daw::transport::ProcessTimeline>()) {}
    FakePlaybackSession(std::shared_ptr<SessionLog> log, FakeProject project) : FakePlaybackSession(std::move(log)) {
        project_ = std::move(project);
    }

    // ---- Transport fields ----
    [[nodiscard]] bool playing() const override { return playing_; }
    [[nodiscard]] double position_beats() const override { return position_; }
    [[nodiscard]] LoopRange loop_range() const override { return loop_; }
    [[nodiscard]] const daw::transport::TempoMap& tempo_map() const override { return tempo_; }
    // Converts at a fixed rate of 48000, whatever rate an engine runs at. At 120 bpm, beat 6 is 3
    // seconds, or sample 144000.
    [[nodiscard]] std::uint64_t current_sample_position() const override {
        return tempo_.beats_to_samples(48'000, position_);
    }
    [[nodiscard]] bool has_project() const override { return project_.has_value(); }
    [[nodiscard]] std::shared_ptr<const daw::transport::ProcessTimeline> process_timeline() const override {
        return timeline_;
    }
    [[nodiscard]] engine_event::TransportSnapshot transport_snapshot(std::uint64_t revision) const override {
        engine_event::TransportSnapshot snapshot;
        snapshot.status = playing_ ? daw::transport::TransportStatus::Playing
                          : paused_ ? daw::transport::TransportStatus::Paused
                                    : daw::transport::TransportStatus::Stopped;
        snapshot.position_beats = position_;
        snapshot.insertion_marker = insertion_marker;
        snapshot.snapshot_revision = revision;
        // The first tempo point stands for the whole map, since SetBpm installs a constant tempo.
        snapshot.bpm = static_cast<float>(tempo_.points().front().bpm);
        snapshot.loop_enabled = loop_.enabled;
        snapshot.loop_start = loop_.start;
        snapshot.loop_end = loop_.end;
        return snapshot;
    }
    void set_record_mode(bool enabled) override {
        // add takes and releases the log's mutex itself, so it has to come before the lock below.
        log_->add("set_record_mode");
        const std::scoped_lock lock(log_->mutex);
        log_->record_mode = enabled;
    }
    void use_recording_latency_registry(std::shared_ptr<RecordingLatencyRegistry>) override {
        log_->add("use_recording_latency_registry");
    }
    // Moves the queues out and leaves empty ones behind, so each intent or command is handed over
    // once.
    PlaybackRuntimeQueues take_runtime_queues() override { return std::exchange(queues_, {}); }
    void push_midi_command(daw::scheduler::MidiCommand command) override {
        queues_.midi_commands.push_back(std::move(command));
    }

    // ---- Session operations ----
    TransportDispatchOutcome dispatch_transport_command(TransportCommand command, daw::scheduler::MidiCommandSink&,
                                                        daw::midi::Recorder&) override {
        log_->add("transport");
        {
            // The inner block releases the log before the command runs; what follows works on the
            // session's own fields.
            const std::scoped_lock lock(log_->mutex);
            log_->transport_commands.push_back(command);
        }
        TransportDispatchOutcome outcome;
        // Set for each command, including those that change nothing, such as a Pause while
        // stopped.
        outcome.snapshot_dirty = true;
        std::visit(
            [&](auto& c) {
                using C = std::decay_t<decltype(c)>;
                namespace tc = transport_command;
                if constexpr (std::is_same_v<C, tc::Play>) {
                    play(outcome);
                } else if constexpr (std::is_same_v<C, tc::PlayFromPosition>) {
                    // The seek moves the marker along with the position, so the play that follows
                    // starts at the requested beat instead of jumping elsewhere. If the transport
                    // is already running, play returns early and just the Seek intent is queued.
                    seek(c.beats);
                    play(outcome);
                } else if constexpr (std::is_same_v<C, tc::Pause>) {
                    // A Pause while stopped is ignored. Otherwise the next Play would count as a
                    // resume and would not return to the marker.
                    if (playing_) {
                        playing_ = false;
                        paused_ = true;
                        queues_.audio_intents.push_back(intent::Pause{});
                    }
                } else if constexpr (std::is_same_v<C, tc::Stop>) {
                    // Stop clears both flags and returns to the marker, so a following Play counts
                    // as a fresh start. The Stop intent is queued even if nothing was playing.
                    playing_ = paused_ = false;
                    position_ = insertion_marker;
                    queues_.audio_intents.push_back(intent::Stop{});
                } else if constexpr (std::is_same_v<C, tc::Seek>) {
                    seek(c.beats);
                } else if constexpr (std::is_same_v<C, tc::SetBpm>) {
                    tempo_ = daw::transport::TempoMap::constant(c.bpm);
                    // The timeline is built from the tempo map, so it has to be rebuilt after the
                    // new map is in place.
                    new_timeline();
                } else if constexpr (std::is_same_v<C, tc::SetLoopRange>) {
                    loop_ = {c.enabled, c.start, c.end};
                    new_timeline();
                } else {
                    // Takes the commands not matched above. The project becomes an empty one, so
                    // tracks given to the constructor are gone afterwards, and the outcome names
                    // one fixed port.
                    project_ = FakeProject{};
                    outcome.set_project_outcome = SetProjectOutcome{{"project-port"}};
                }
            },
            command);
        return outcome;
    }
    void set_midi_output(std::optional<std::string>, daw::scheduler::MidiCommandSink&) override {
        log_->add("set_midi_output");
    }
    bool record_incoming_midi(std::string_view port, const daw::midi::MidiMessage&, const std::set<std::string>&,
                              const AutoInputSelection& auto_input, audio_engine::AudioEngineState&,
                              daw::scheduler::MidiCommandSink&, daw::midi::Recorder&) override {
        log_->add("record_incoming_midi");
        const std::scoped_lock lock(log_->mutex);
        log_->recorded_midi_ports.emplace_back(port);
        log_->last_auto_input = auto_input;
        return true;
    }
    void send_program_change(std::string_view, std::optional<std::uint8_t>, std::optional<std::uint8_t>, std::uint8_t,
                             daw::scheduler::MidiCommandSink&) override {
        log_->add("send_program_change");
    }
    void audition_note_on(std::string_view, std::uint8_t, std::uint8_t, daw::scheduler::MidiCommandSink&,
                          audio_engine::AudioEngineState&) override {
        log_->add("audition_note_on");
    }
    void audition_note_off(std::string_view, std::uint8_t, daw::scheduler::MidiCommandSink&,
                           audio_engine::AudioEngineState&) override {
        log_->add("audition_note_off");
    }
    void apply_plugin_panic(bool requested, audio_engine::AudioEngineState&) override {
        // The flag is written into the logged name, so a test can tell switching on from switching
        // off and check their order.
        log_->add(requested ? "plugin_panic:on" : "plugin_panic:off");
    }
    void apply_requested_instrument_midi_dispatch(bool requested, audio_engine::AudioEngineState& engine) override {
        log_->add(requested ? "instrument_dispatch:on" : "instrument_dispatch:off");
        // The callback is optional, and calling an empty std::function would throw.
        if (on_dispatch) on_dispatch(engine);
    }
    void advance_playback_tick(daw::scheduler::MidiCommandSink&, daw::midi::Recorder&) override {
        log_->add("tick");
        // Moves by a fixed step whatever the playing flag says. With a step of 0.5, four ticks
        // advance two beats and queue four ClockAdvance commands; with the default of zero the
        // position stands still and no clock is queued.
        position_ += beats_per_tick;
        if (beats_per_tick > 0.0) {
            queues_.midi_commands.push_back({daw::scheduler::MidiCommand::ClockAdvance{beats_per_tick}});
        }
    }
    void install_delay_compensation(DelayCompensationTable, std::optional<std::uint32_t> rate) override {
        // Only the rate can be checked from the log: 48000 is logged as
        // "install_delay_compensation:48000" and a missing rate as
        // "install_delay_compensation:none". The table itself is not kept.
        log_->add(rate ? "install_delay_compensation:" + std::to_string(*rate) : "install_delay_compensation:none");
    }
    std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(const RecordedTakeFile& take,
                                                                               const PunchRange& punch) override {
        log_->add("build_recorded_clip_commit");
        // The clip starts at the later of take start and punch-in. A take from beat 6 with a
        // punch-in at 8 gives a clip at 8; without a punch-in it stays at 6.
        const double start = std::max(take.start_beat, punch.punch_in.value_or(take.start_beat));
        // A take that starts at or after the punch-out yields no clip. For example, a take from
        // beat 6 with a range of 2 to 5 is dropped.
        if (punch.punch_out && start >= *punch.punch_out) return std::nullopt;
        engine_event::RecordedClipCommit commit;
        commit.track_id = take.track_id;
        commit.clip.id = "clip-" + take.track_id;
        commit.clip.start_beat = start;
        // The length is a fixed value, neither measured from the recording nor cut at the
        // punch-out, so tests should not read a real duration from it.
        commit.clip.length_beats = 2.0;
        commit.recording = take.recording;
        return commit;
    }
    // Lists the armed tracks in project order. An unset input port is passed on as it is and marks
    // a capture of the track's own signal. Without a project the list is empty.
    [[nodiscard]] std::vector<AudioCaptureCandidate> capture_candidates() const override {
        std::vector<AudioCaptureCandidate> candidates;
        if (!project_) return candidates;
        for (const auto& track : project_->tracks) {
            if (track.armed_audio) candidates.push_back({track.id, track.input_port});
        }
        return candidates;
    }

    // ---- Engine chores ----
    bool sync_audio_runtime_generation(audio_engine::AudioEngineState&, MixerInputFactoryPort*) override {
        log_->add("sync");
        return false;
    }
    void drain_audio_runtime_and_release_taps(audio_engine::AudioEngineState&,
                                              const std::shared_ptr<daw::engine::PluginRetirementQueue>&) override {}

    // ---- Autosave ----
    void set_autosave_target(std::string target) override {
        const std::scoped_lock lock(log_->mutex);
        log_->autosave_targets.push_back(std::move(target));
    }
    void autosave_tick() override {}

    // ---- MIDI inputs ----
    void set_midi_port_roles(std::vector<std::string> control, std::vector<std::string> track,
                             const CommandSender& sender) override {
        log_->add("set_midi_port_roles");
        // Runs before the new sets are stored, so a callback that asks control_ports() still sees
        // the previous ones. It gets the new control ports as an argument, and the sender lets it
        // queue commands for the worker.
        if (on_port_roles) on_port_roles(control, sender);
        // Building sets from the lists drops duplicate names and sorts them.
        control_ports_ = {control.begin(), control.end()};
        track_ports_ = {track.begin(), track.end()};
    }
    void reconcile_midi_inputs(const SetProjectOutcome&, daw::midi::Recorder&, const CommandSender&) override {
        log_->add("reconcile_midi_inputs");
    }
    [[nodiscard]] const std::set<std::string>& control_ports() const override { return control_ports_; }
    [[nodiscard]] const std::set<std::string>& track_ports() const override { return track_ports_; }

    // ---- Mapping lookups ----
    [[nodiscard]] std::optional<double> current_normalized_for_target(const project::AutomationTarget&) const override {
        return std::nullopt;
    }
    // Derives the source id from the track id, but only for a track the project contains; an
    // unknown id or a missing project gives no value.
    [[nodiscard]] std::optional<daw::core::AudioSourceId> source_id_for_track(std::string_view track_id) const override {
        if (!project_) return std::nullopt;
        for (const auto& track : project_->tracks) {
            if (track.id == track_id) return daw::engine::track_input_source_id(track_id);
        }
        return std::nullopt;
    }
    // Any parameter target on a known track resolves to the same effect slot and source id. The
    // parameter itself plays no part, so tests can tell a found track from a missing one but not
    // one plugin from another.
    [[nodiscard]] std::optional<PluginParamSource> plugin_param_source(
        const project::AutomationTarget& target) const override {
        if (!source_id_for_track(target.track_id)) return std::nullopt;
        return PluginParamSource{daw::core::PluginSlotKind::effect(0), daw::core::AudioSourceId{0x7000}};
    }
    // Converts a stored mapping into the form the router works with. A missing source or target
    // stays unset in the result instead of failing the conversion.
    [[nodiscard]] CoreMappingEntry to_core_entry(const MidiMappingEntry& entry) const override {
        CoreMappingEntry core;
        core.id = entry.definition.id;
        if (entry.definition.source) {
            // Expects a control change message; std::get throws std::bad_variant_access for any
            // other kind, so test mappings with a source must use one.
            const auto& cc = std::get<project::MidiMappingCc>(entry.definition.source->message);
            core.source = daw::midi::MappingSource{entry.definition.source->device_key,
                                                   entry.definition.source->channel, cc.number};
        }
        if (entry.definition.target) {
            std::visit(
                [&](const auto& t) {
                    using T = std::decay_t<decltype(t)>;
                    if constexpr (std::is_same_v<T, project::MidiMappingCommandTarget>) {
                        core.target = daw::midi::CommandTarget{t.command};
                    } else if constexpr (std::is_same_v<T, project::MidiMappingParameterTarget>) {
                        core.target = daw::midi::ParameterTarget<project::AutomationTarget>{t.parameter};
                    } else {
                        // Reached for the remaining target kind, which has to provide a macro_id;
                        // a new kind without that member would fail to compile here.
                        core.target = daw::midi::MacroTarget{t.macro_id};
                    }
                },
                *entry.definition.target);
        }
        core.takeover = entry.definition.takeover;
        // Every scope other than the exact string "global" counts as belonging to the project.
        core.project_scoped = entry.scope != "global";
        return core;
    }

    // Set by the test through the factory. `on_port_roles` stands in for
    // opening the project's input connections.
    std::function<void(const std::vector<std::string>& control_ports, const CommandSender& sender)> on_port_roles;
    // Runs in each instrument dispatch, after it is logged.
    std::function<void(audio_engine::AudioEngineState& engine)> on_dispatch;
    double beats_per_tick = 0.0;
    // Public so that a test can place the marker without a seek. The position does not follow at
    // once: it catches up at the next Play from stopped or at a Stop.
    double insertion_marker = 0.0;
    // When set, a Play from stopped reports initial programs for one fixed port; resuming from
    // pause does not.
    bool initial_programs = false;

private:
    // Starts from the marker when stopped and from the current position when paused. If already
    // playing it returns before queueing anything, so a repeated Play leaves no second intent.
    void play(TransportDispatchOutcome& outcome) {
        if (playing_) return;
        if (!paused_ && position_ != insertion_marker) position_ = insertion_marker;
        // Has to be read before paused_ is cleared below, because it decides between the MIDI
        // start and continue messages and whether initial programs are reported.
        const bool from_stopped = !paused_;
        playing_ = true;
        paused_ = false;
        queues_.audio_intents.push_back(intent::Play{position_, tempo_.beats_to_seconds(position_)});
        queues_.midi_commands.push_back(daw::scheduler::MidiCommand{
            daw::scheduler::MidiCommand::SyncTransport{from_stopped ? daw::scheduler::MidiCommand::TransportMessage::start
                                                                    : daw::scheduler::MidiCommand::TransportMessage::continue_}});
        if (from_stopped && initial_programs) outcome.initial_programs = engine_event::InitialProgramsSent{{"midi-1"}};
    }
    void seek(double beats) {
        // Position and marker move together and are held at zero or above, so seeking to -2 lands
        // both on 0. The playing and paused flags are left alone.
        position_ = insertion_marker = std::max(beats, 0.0);
        queues_.audio_intents.emplace_back(std::in_place_type<intent::Seek>, position_, tempo_.beats_to_seconds(position_));
    }
    void new_timeline() {
        // Left empty, so the timeline carries no cycle; the loop range is kept in loop_ alone.
        std::optional<daw::transport::CycleRange> cycle;
        auto built = daw::transport::ProcessTimeline::create(tempo_, daw::transport::TimeSignatureMap{}, cycle);
        // Makes a new object instead of changing the old one, so a reader still holding the
        // previous timeline keeps a valid and unchanged one.
        timeline_ = std::make_shared<const daw::transport::ProcessTimeline>(std::move(*built));
        queues_.process_timeline = timeline_;
    }

    std::shared_ptr<SessionLog> log_;
    // Unset means that no project is open, which differs from a project with no tracks.
    std::optional<FakeProject> project_;
    daw::transport::TempoMap tempo_;
    std::shared_ptr<const daw::transport::ProcessTimeline> timeline_;
    PlaybackRuntimeQueues queues_;
    LoopRange loop_;
    double position_ = 0.0;
    bool playing_ = false;
    // Never true together with playing_; both false means stopped.
    bool paused_ = false;
    std::set<std::string> control_ports_;
    std::set<std::string> track_ports_;
};

// Scripted by the test through shared state; used on the worker thread.
struct CaptureScript {
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<CaptureWorkerSpawn> spawned;
    std::set<std::string> failing_spawns; // track ids
    std::vector<engine_event::CaptureProgressChunk> progress; // handed out by the next drain
    std::vector<RecordedTakeFile> written_at_stop; // become finished takes once collected
    std::vector<daw::core::AudioSourceId> taps;
    PunchRange punch;
    // Counted separately from the spawned list, so a test can preset it to imitate a recording
    // already in progress.
    std::size_t workers = 0;

    void add(std::string call) {
        const std::scoped_lock lock(mutex);
        calls.push_back(std::move(call));
    }
};

class FakeCaptureRuntime final : public CaptureRuntimePort {
public:
    explicit FakeCaptureRuntime(std::shared_ptr<CaptureScript> script) : s_(std::move(script)) {}

    [[nodiscard]] bool has_running_workers() const override { return running_workers() > 0; }
    [[nodiscard]] std::size_t running_workers() const override {
        const std::scoped_lock lock(s_->mutex);
        return s_->workers;
    }
    std::expected<void, std::string> spawn_worker(CaptureWorkerSpawn spawn) override {
        const std::scoped_lock lock(s_->mutex);
        // Checked before anything is stored, so a failed spawn appears neither in the spawned list
        // nor in the worker count.
        if (s_->failing_spawns.contains(spawn.track_id)) return std::unexpected(std::string("spawn failed"));
        s_->spawned.push_back(std::move(spawn));
        ++s_->workers;
        return {};
    }
    void add_registered_tap(daw::core::AudioSourceId source) override {
        const std::scoped_lock lock(s_->mutex);
        s_->taps.push_back(source);
    }
    void stop(MixerInputFactoryPort*, audio_engine::AudioEngineState&) override {
        // Logged before the lock is taken, because add locks the same mutex. Just the worker count
        // is reset, so the spawned list can still be inspected after a stop.
        s_->add("stop");
        const std::scoped_lock lock(s_->mutex);
        s_->workers = 0;
    }
    void set_punch(PunchRange punch) override {
        const std::scoped_lock lock(s_->mutex);
        s_->punch = punch;
    }
    [[nodiscard]] PunchRange punch() const override {
        const std::scoped_lock lock(s_->mutex);
        return s_->punch;
    }
    std::vector<engine_event::CaptureProgressChunk> drain_progress() override {
        const std::scoped_lock lock(s_->mutex);
        // Empties the script's list, so the same progress is not delivered twice.
        return std::exchange(s_->progress, {});
    }
    void tick_wav_writer(const std::optional<std::filesystem::path>&) override { s_->add("tick_wav_writer"); }
    void join_all_writers() override { s_->add("join_all_writers"); }
    void collect_written_files() override {
        s_->add("collect_written_files");
        const std::scoped_lock lock(s_->mutex);
        // Moves the scripted takes on to finished_, where take_finished_takes picks them up;
        // asking for takes before this step returns none of them. Clearing the list afterwards
        // keeps a second collection from adding moved-from entries.
        for (auto& take : s_->written_at_stop) finished_.push_back(std::move(take));
        s_->written_at_stop.clear();
    }
    // Needs no lock, because finished_ belongs to this object and is not part of the state shared
    // with the test.
    std::vector<RecordedTakeFile> take_finished_takes() override { return std::exchange(finished_, {}); }

private:
    std::shared_ptr<CaptureScript> s_;
    std::vector<RecordedTakeFile> finished_;
};

} // namespace korvanel::engine_worker::testing
