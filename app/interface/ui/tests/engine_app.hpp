/*
 * Joins three parts: a command application, an engine managed by it, and a session wrapper that
 * the engine builds through a factory. A test sets `project` if it needs one, calls start, sends
 * commands by name, and calls settle before it looks at results. Those then appear in two places:
 * value-carrying calls as text in `calls`, and transport commands in the session double's `log`.
 * Both are shared with the session, so they can be read whatever becomes of it.
 */
#pragma once
// Test support for the engine commands: the application's routes with a
// registered `engine_worker::Engine`, whose worker (once `start` runs it)
// drives the engine worker tests' playback session double. A decorator around
// that double writes one line per value-carrying call into `calls`, so a test
// sees exactly what each command handed the worker. Lines are added on the
// worker thread and read by the test under their lock.

#include "command_app.hpp"

#include "support/fake_playback_session.hpp"

#include "korvanel/engine_worker/engine.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui::testing {

namespace ew = engine_worker;

// The mutex is mutable so that the const snapshot can lock it. snapshot returns a copy, which a
// test can go through while the worker keeps adding lines.
struct CallLines {
    mutable std::mutex mutex;
    std::vector<std::string> lines;

    void add(std::string line) {
        const std::scoped_lock lock(mutex);
        lines.push_back(std::move(line));
    }
    [[nodiscard]] std::vector<std::string> snapshot() const {
        const std::scoped_lock lock(mutex);
        return lines;
    }
};

// These overloads fix the spelling of values in the lines. An absent value is a bare -, while a
// present text stands in quotes, so a port that is really named - reads '-' and can be told apart.
inline std::string text_of(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "-"; }
// to_string takes the byte as a number, so 7 is written as "7" and not as a control character.
inline std::string text_of(std::optional<std::uint8_t> value) { return value ? std::to_string(*value) : "-"; }
// The opening bracket already makes the size 1, so the comma starts once something follows it: a
// and b give "[a,b]", and an empty list gives "[]".
inline std::string text_of(const std::vector<std::string>& texts) {
    std::string joined = "[";
    for (const auto& text : texts) joined += (joined.size() > 1 ? "," : "") + text;
    return joined + "]";
}

// Forwards each call to the inner session and returns its result unchanged. Where a call is
// recorded, the line is written first, because the arguments may be moved into the inner call and
// would then be empty. A new line here needs the same order.
class CallRecordingSession final : public ew::PlaybackSessionPort {
public:
    // Takes sole ownership of the inner session but shares the lines with EngineApp.
    CallRecordingSession(std::unique_ptr<ew::testing::FakePlaybackSession> inner, std::shared_ptr<CallLines> calls)
        : inner_(std::move(inner)), calls_(std::move(calls)) {}

    bool playing() const override { return inner_->playing(); }
    double position_beats() const override { return inner_->position_beats(); }
    ew::LoopRange loop_range() const override { return inner_->loop_range(); }
    // The reference points into the inner session and is valid as long as that lives. The same
    // goes for control_ports and track_ports below.
    const daw::transport::TempoMap& tempo_map() const override { return inner_->tempo_map(); }
    std::uint64_t current_sample_position() const override { return inner_->current_sample_position(); }
    bool has_project() const override { return inner_->has_project(); }
    std::shared_ptr<const daw::transport::ProcessTimeline> process_timeline() const override {
        return inner_->process_timeline();
    }
    engine_event::TransportSnapshot transport_snapshot(std::uint64_t revision) const override {
        return inner_->transport_snapshot(revision);
    }
    void set_record_mode(bool enabled) override {
        // A bool prints as a digit, so switching on gives "record_mode 1" and switching off
        // "record_mode 0".
        calls_->add("record_mode " + std::to_string(enabled));
        inner_->set_record_mode(enabled);
    }
    void use_recording_latency_registry(std::shared_ptr<ew::RecordingLatencyRegistry> registry) override {
        inner_->use_recording_latency_registry(std::move(registry));
    }
    ew::PlaybackRuntimeQueues take_runtime_queues() override { return inner_->take_runtime_queues(); }
    void push_midi_command(daw::scheduler::MidiCommand command) override {
        // Other kinds of MIDI command pass through without a line. `sync` points into `command`,
        // so it must not be used after the move below.
        if (const auto* sync = std::get_if<daw::scheduler::MidiCommand::ConfigureSync>(&command.value)) {
            calls_->add("midi_sync " + text_of(sync->clock_ports) + " " + std::to_string(sync->send_start_stop) + " " +
                        std::to_string(sync->send_spp_on_seek));
        }
        inner_->push_midi_command(std::move(command));
    }
    // Adds no line; EngineApp::transport_commands reads these from the session log instead.
    ew::TransportDispatchOutcome dispatch_transport_command(ew::TransportCommand command,
                                                            daw::scheduler::MidiCommandSink& sink,
                                                            daw::midi::Recorder& recorder) override {
        return inner_->dispatch_transport_command(std::move(command), sink, recorder);
    }
    void set_midi_output(std::optional<std::string> port_name, daw::scheduler::MidiCommandSink& sink) override {
        // No port gives "midi_output -", and a port named A gives "midi_output 'A'".
        calls_->add("midi_output " + text_of(port_name));
        inner_->set_midi_output(std::move(port_name), sink);
    }
    bool record_incoming_midi(std::string_view port, const daw::midi::MidiMessage& message,
                              const std::set<std::string>& track_ports, const ew::AutoInputSelection& auto_input,
                              audio_engine::AudioEngineState& engine, daw::scheduler::MidiCommandSink& sink,
                              daw::midi::Recorder& recorder) override {
        // Records just the automatic input selection that came with the message. The port and the
        // message itself are left out, so a test cannot tell from this line what was played.
        calls_->add("auto_input " + text_of(auto_input.selected_track_id) + " " + std::to_string(auto_input.enabled));
        return inner_->record_incoming_midi(port, message, track_ports, auto_input, engine, sink, recorder);
    }
    void send_program_change(std::string_view track_id, std::optional<std::uint8_t> bank_msb,
                             std::optional<std::uint8_t> bank_lsb, std::uint8_t program,
                             daw::scheduler::MidiCommandSink& sink) override {
        // Bank bytes are optional and keep their places: track t1 with no MSB, LSB 3 and program 5
        // gives "program t1 - 3 5". The track id is copied to a string first, because a
        // string_view cannot be joined to text with +.
        calls_->add("program " + std::string(track_id) + " " + text_of(bank_msb) + " " + text_of(bank_lsb) + " " +
                    std::to_string(program));
        inner_->send_program_change(track_id, bank_msb, bank_lsb, program, sink);
    }
    void audition_note_on(std::string_view track_id, std::uint8_t pitch, std::uint8_t velocity,
                          daw::scheduler::MidiCommandSink& sink, audio_engine::AudioEngineState& engine) override {
        // Track, pitch, velocity: "note_on t1 60 100". The matching note_off line has no velocity.
        calls_->add("note_on " + std::string(track_id) + " " + std::to_string(pitch) + " " + std::to_string(velocity));
        inner_->audition_note_on(track_id, pitch, velocity, sink, engine);
    }
    void audition_note_off(std::string_view track_id, std::uint8_t pitch, daw::scheduler::MidiCommandSink& sink,
                           audio_engine::AudioEngineState& engine) override {
        calls_->add("note_off " + std::string(track_id) + " " + std::to_string(pitch));
        inner_->audition_note_off(track_id, pitch, sink, engine);
    }
    void apply_plugin_panic(bool requested, audio_engine::AudioEngineState& engine) override {
        inner_->apply_plugin_panic(requested, engine);
    }
    void apply_requested_instrument_midi_dispatch(bool requested, audio_engine::AudioEngineState& engine) override {
        inner_->apply_requested_instrument_midi_dispatch(requested, engine);
    }
    void advance_playback_tick(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder) override {
        inner_->advance_playback_tick(sink, recorder);
    }
    void install_delay_compensation(ew::DelayCompensationTable table, std::optional<std::uint32_t> rate) override {
        inner_->install_delay_compensation(std::move(table), rate);
    }
    std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(const ew::RecordedTakeFile& take,
                                                                               const ew::PunchRange& punch) override {
        return inner_->build_recorded_clip_commit(take, punch);
    }
    std::vector<ew::AudioCaptureCandidate> capture_candidates() const override { return inner_->capture_candidates(); }
    bool sync_audio_runtime_generation(audio_engine::AudioEngineState& engine,
                                       ew::MixerInputFactoryPort* factory) override {
        return inner_->sync_audio_runtime_generation(engine, factory);
    }
    void drain_audio_runtime_and_release_taps(
        audio_engine::AudioEngineState& engine,
        const std::shared_ptr<daw::engine::PluginRetirementQueue>& retirement_queue) override {
        inner_->drain_audio_runtime_and_release_taps(engine, retirement_queue);
    }
    void set_autosave_target(std::string target) override {
        // The quotes make an empty target visible, as "autosave ''".
        calls_->add("autosave '" + target + "'");
        inner_->set_autosave_target(std::move(target));
    }
    void autosave_tick() override { inner_->autosave_tick(); }
    void set_midi_port_roles(std::vector<std::string> control_ports, std::vector<std::string> track_ports,
                             const ew::CommandSender& sender) override {
        // Control ports come first, then track ports, as in "port_roles [a] [b,c]". Both lists are
        // moved away on the next line.
        calls_->add("port_roles " + text_of(control_ports) + " " + text_of(track_ports));
        inner_->set_midi_port_roles(std::move(control_ports), std::move(track_ports), sender);
    }
    void reconcile_midi_inputs(const ew::SetProjectOutcome& outcome, daw::midi::Recorder& recorder,
                               const ew::CommandSender& sender) override {
        inner_->reconcile_midi_inputs(outcome, recorder, sender);
    }
    const std::set<std::string>& control_ports() const override { return inner_->control_ports(); }
    const std::set<std::string>& track_ports() const override { return inner_->track_ports(); }
    std::optional<double> current_normalized_for_target(const project::AutomationTarget& target) const override {
        return inner_->current_normalized_for_target(target);
    }
    std::optional<daw::core::AudioSourceId> source_id_for_track(std::string_view track_id) const override {
        return inner_->source_id_for_track(track_id);
    }
    std::optional<ew::PluginParamSource> plugin_param_source(const project::AutomationTarget& target) const override {
        return inner_->plugin_param_source(target);
    }
    // Can add a line although it is const, since the lines lie behind a shared pointer. It writes
    // one line per converted entry, with the mapping's id and then its scope.
    ew::CoreMappingEntry to_core_entry(const ew::MidiMappingEntry& entry) const override {
        calls_->add("mapping " + entry.definition.id + " " + entry.scope);
        return inner_->to_core_entry(entry);
    }

private:
    std::unique_ptr<ew::testing::FakePlaybackSession> inner_;
    std::shared_ptr<CallLines> calls_;
};

// Owns the engine together with the command application and ties their lifetimes. Nothing starts
// the worker until start is called, so a test can also try commands against an engine that is
// registered but not running.
class EngineApp {
public:
    // The engine is registered before `adjust` runs, so a test's own setup can build on it. The
    // lambda uses `engine` through `this`, which works because that member is initialized before
    // app_.
    explicit EngineApp(const std::function<void(shell::AppBuilder&)>& adjust = {}, shell::TaskPoolOptions tasks = {})
        : app_(
              [this, adjust](shell::AppBuilder& builder) {
                  builder.manage(engine);
                  if (adjust) adjust(builder);
              },
              std::move(tasks)) {}
    // Shuts the engine down while the application and the shared records still exist, since
    // members are destroyed only after this body. It runs whether or not start was called.
    ~EngineApp() { engine->shutdown(); }
    // A copy would share the engine and shut it down under the other object.
    EngineApp(const EngineApp&) = delete;
    EngineApp& operator=(const EngineApp&) = delete;

    // The worker with the session double; `hold` keeps it from building its
    // session (and so from running any cycle) until it is fulfilled.
    void start(std::chrono::milliseconds cycle_period = std::chrono::milliseconds(2),
               std::optional<std::shared_future<void>> hold = std::nullopt) {
        ew::EngineStartArgs args;
        args.events = events;
        // The captures are copies made when start runs. `log` and `calls` still refer to the
        // shared objects, but `project` is copied by value, so it has to be set before start; a
        // later change does not reach the session.
        args.session_factory = [log = log, calls = calls, project = project, hold](auto) {
            // wait does not rethrow, so a promise that is destroyed unfulfilled also releases the
            // session.
            if (hold) hold->wait();
            // Without a project the double is built from the log alone.
            auto inner = project ? std::make_unique<ew::testing::FakePlaybackSession>(log, *project)
                                 : std::make_unique<ew::testing::FakePlaybackSession>(log);
            return std::make_unique<CallRecordingSession>(std::move(inner), calls);
        };
        // The sink goes to the engine and no pointer to it is kept here, so a test cannot read
        // through EngineApp what it recorded.
        args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
        args.cycle_period = cycle_period;
        engine->start(std::move(args));
    }

    CommandApp& app() { return app_; }
    shell::CommandOutcome call(std::string name, std::string payload = "{}") {
        return app_.call(std::move(name), std::move(payload));
    }
    std::string rejection(std::string name, std::string payload = "{}") {
        return app_.rejection(std::move(name), std::move(payload));
    }
    // Answers once the worker has applied every command queued before it.
    void settle() {
        // The barrier is a real transport stop, so use it where stopping does not disturb what the
        // test examines. Start the engine first.
        const auto stopped = call("transport_stop");
        // A failed assertion leaves settle only; the calling test carries on unless it checks for
        // fatal failures itself.
        ASSERT_TRUE(stopped.resolved) << stopped.json;
    }
    // Takes the log's own lock, not the one in `calls`, and returns a copy that later commands do
    // not change.
    [[nodiscard]] std::vector<ew::TransportCommand> transport_commands() const {
        const std::scoped_lock lock(log->mutex);
        return log->transport_commands;
    }

    std::shared_ptr<ew::testing::RecordingEventSink> events = std::make_shared<ew::testing::RecordingEventSink>();
    std::shared_ptr<ew::testing::SessionLog> log = std::make_shared<ew::testing::SessionLog>();
    std::shared_ptr<CallLines> calls = std::make_shared<CallLines>();
    std::shared_ptr<ew::Engine> engine = std::make_shared<ew::Engine>();
    // Empty unless a test fills it; read once, by start.
    std::optional<ew::testing::FakeProject> project;

private:
    // Must stay the last member: it is then built after the engine it registers and destroyed
    // before it.
    CommandApp app_;
};

} // namespace korvanel::ui::testing
