/*
 * Runs the engine worker as a loop of short passes until a shutdown or disconnect ends it. A pass
 * first syncs the audio runtime and checks for a lost output, then drains commands, applies the
 * runtime plan that the session queued, and publishes a transport snapshot if dirty_ is set. After
 * that come the time-limited events and the capture work, down to the commit of finished takes.
 * The session, MIDI output, router and capture runtime are shared by all these steps, and commands
 * reach them through a DispatchContext. exit_sequence must follow the last pass, because that pass
 * returns before it applies a plan or commits takes.
 */
#include "korvanel/engine_worker/engine_worker_cycle.hpp"

#include "korvanel/engine_worker/idle_capture_runtime.hpp"

#include "daw/core/thread_name.hpp"
#include "daw/midi_system/midi_out_worker.hpp"

#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <utility>

namespace korvanel::engine_worker {

namespace {

std::unique_ptr<daw::scheduler::MidiCommandSink> make_midi_out(const MidiOutFactory& factory) {
    if (factory) return factory();
    return daw::midi_system::MidiOutWorker::spawn();
}

// Without a factory the worker gets an IdleCaptureRuntime, so capture_ can be used without null
// checks as long as a supplied factory returns an object.
std::unique_ptr<CaptureRuntimePort> make_capture(const CaptureRuntimeFactory& factory) {
    if (factory) return factory();
    return std::make_unique<IdleCaptureRuntime>();
}

// Used for beats in log lines, so 4.25 becomes "4.250". snprintf cuts a longer text to fit the
// buffer instead of writing past it.
std::string three_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Both mappings end in a default: a kind other than note_on or note_off is reported as Cc, and a
// route other than control as Track. A new enumerator would therefore fall into these silently and
// needs its own case here.
engine_event::MonitorEvent monitor_record(daw::midi::MonitorEvent event) {
    using daw::midi::MonitorKind;
    const auto kind = event.kind == MonitorKind::note_on    ? engine_event::MonitorEventKind::NoteOn
                      : event.kind == MonitorKind::note_off ? engine_event::MonitorEventKind::NoteOff
                                                            : engine_event::MonitorEventKind::Cc;
    const auto route = event.routed_to == daw::midi::MonitorRoute::control ? engine_event::MonitorRoute::Control
                                                                            : engine_event::MonitorRoute::Track;
    return {std::move(event.device_key), event.channel, kind, event.number, event.value, route};
}

} // namespace

// The other members are built from in_, so in_ has to be declared before them in the class. Taking
// the current time as the last progress emit makes the first progress event wait a full interval.
EngineWorkerCycle::EngineWorkerCycle(WorkerInputs inputs)
    : in_(std::move(inputs)),
      events_(*in_.args.events),
      session_(in_.args.session_factory(in_.args.events)),
      midi_out_(make_midi_out(in_.args.midi_out_factory)),
      activity_(in_.args.now),
      capture_(make_capture(in_.args.capture_factory)),
      last_progress_emit_(in_.args.now()) {
    if (in_.latency_registry) session_->use_recording_latency_registry(in_.latency_registry);
}

EngineWorkerCycle::~EngineWorkerCycle() = default;

DispatchContext EngineWorkerCycle::context() {
    return DispatchContext{events_,       *session_,         recorder_, dirty_,  in_.own_sender,
                           *midi_out_,    auto_input_,       in_.args.audio_engine,
                           activity_,     router_,           *capture_, musical_contexts_,
                           in_.input_factory.get(), in_.latency_registry.get()};
}

// Takes the queues out of the session, so it has to run again whenever a later step may have
// queued more. run_once therefore calls it after the commands and once more after the playback
// tick.
void EngineWorkerCycle::apply_plan() {
    apply_transport_runtime_plan(session_->take_runtime_queues(),
                                 RuntimePlanTargets{*session_, in_.args.audio_engine, *midi_out_, musical_contexts_,
                                                    *in_.process_timeline, pending_transport_});
}

void EngineWorkerCycle::publish_snapshot_if_dirty() {
    if (!dirty_) return;
    // The revision stops at its maximum instead of wrapping to 0, so a reader that compares
    // revisions never sees one go backwards.
    if (snapshot_revision_ != std::numeric_limits<std::uint64_t>::max()) ++snapshot_revision_;
    engine_event::TransportSnapshot snapshot = session_->transport_snapshot(snapshot_revision_);
    // The store gets the snapshot before the event does, because the emit moves it away. A
    // listener that reacts to the event by reading the store then finds this revision already
    // there.
    in_.snapshot->store(snapshot);
    events_.emit(engine_event::EngineEvent::TransportSnapshot{std::move(snapshot)});
    dirty_ = false;
}

bool EngineWorkerCycle::run_once() {
    audio_engine::AudioEngineState& engine = in_.args.audio_engine;
    if (session_->sync_audio_runtime_generation(engine, in_.input_factory.get())) dirty_ = true;
    session_->drain_audio_runtime_and_release_taps(engine, in_.retirement_queue);
    if (in_.input_factory) in_.input_factory->tick_cleanup();

    // Runs before the command drain and the first apply_plan, so what a stop queues in the session
    // is applied in this same pass.
    stop_when_the_output_is_lost();

    DispatchContext dispatch = context();
    DrainOutcome outcome = drain_pending_commands(in_.receiver, dispatch);
    if (outcome.kind == DrainOutcome::Kind::Shutdown || outcome.kind == DrainOutcome::Kind::Disconnected) {
        return false;
    }
    apply_plan();
    // While playing, the position moves on each pass, so the snapshot is marked dirty even if no
    // command arrived.
    if (session_->playing()) {
        session_->advance_playback_tick(*midi_out_, recorder_);
        apply_plan();
        dirty_ = true;
    }
    publish_snapshot_if_dirty();
    // Signalled after the plan is applied and the snapshot stored, so a caller waiting on its
    // command finds both effects in place.
    if (outcome.completion) {
        outcome.completion->signal();
        outcome.completion.reset();
    }

    // One time stamp serves all the interval checks below, which keeps them consistent within a
    // pass.
    const SteadyInstant now = in_.args.now();
    activity_.flush_if_due(events_, now);
    send_due_mapping_values(now);
    emit_monitor_batch(now);
    session_->autosave_tick();
    capture_->place_capture_starts(in_.args.audio_engine);
    emit_capture_progress(now);
    capture_->tick_wav_writer(in_.args.audio_folder);
    commit_finished_takes(false);
    return true;
}

void EngineWorkerCycle::stop_when_the_output_is_lost() {
    // A missing engine does not count as a lost output; the stream has to exist and have ended.
    const bool lost = in_.args.audio_engine.with_engine(
        [](const daw::engine::AudioEngine* engine) { return engine != nullptr && !engine->stream_alive(); });
    // Acts on the change from alive to lost. output_lost_ keeps later passes from stopping again
    // and repeating the message, and it falls back to false once a live stream is seen, which arms
    // the check for the next loss.
    if (lost && !output_lost_) {
        std::fprintf(stderr, "[audio] the audio device stream ended; the transport stops\n");
        DispatchContext dispatch = context();
        if (session_->playing()) apply_transport_command(TransportCommand{playback::transport_command::Stop{}}, dispatch);
        if (capture_->has_running_workers()) capture_->stop(in_.input_factory.get(), in_.args.audio_engine);
        dirty_ = true;
    }
    output_lost_ = lost;
}

// Macro intents go out as events even without a project, while parameter values need both a
// project and an engine. If either is absent, the new values and those kept for a retry are
// dropped, so they cannot reach a later project or engine.
void EngineWorkerCycle::send_due_mapping_values(SteadyInstant) {
    const bool has_project = session_->has_project();
    auto due = router_.take_due_intents([&](const project::AutomationTarget& target) -> std::optional<double> {
        if (!has_project) return std::nullopt;
        return session_->current_normalized_for_target(target);
    });
    if (!due.macros.empty()) {
        engine_event::MacroIntentBatch batch;
        batch.intents.reserve(due.macros.size());
        for (auto& macro : due.macros) batch.intents.push_back({std::move(macro.macro_id), macro.normalized});
        events_.emit(engine_event::EngineEvent::MacroIntents{std::move(batch)});
    }
    if (!has_project) {
        pending_mapping_.clear();
        return;
    }
    // Kept values alone are reason enough to go on, since they are waiting for room in the
    // engine's command queue.
    if (due.parameters.empty() && pending_mapping_.size() == 0) return;
    in_.args.audio_engine.with_engine([&](daw::engine::AudioEngine* engine) {
        if (engine == nullptr) {
            pending_mapping_.clear();
            return;
        }
        pending_mapping_.send(*engine, *session_, std::move(due.parameters));
    });
}

void EngineWorkerCycle::emit_monitor_batch(SteadyInstant now) {
    if (router_.monitor_batch().empty()) return;
    const auto last = router_.last_monitor_flush();
    // The first batch goes out at once because no flush time is set yet. Later events stay in the
    // router until kMonitorInterval has passed.
    if (last && now - *last < kMonitorInterval) return;
    router_.set_last_monitor_flush(now);
    engine_event::MonitorBatch batch;
    for (auto& event : router_.take_monitor_batch()) batch.events.push_back(monitor_record(std::move(event)));
    events_.emit(engine_event::EngineEvent::MonitorEvents{std::move(batch)});
}

void EngineWorkerCycle::emit_capture_progress(SteadyInstant now) {
    // Drained on every pass, even when nothing is emitted, so the chunks collect here until
    // kProgressInterval is over.
    for (auto& chunk : capture_->drain_progress()) pending_progress_.push_back(std::move(chunk));
    if (pending_progress_.empty() || now - last_progress_emit_ < kProgressInterval) return;
    events_.emit(engine_event::EngineEvent::CaptureProgress{std::exchange(pending_progress_, {})});
    last_progress_emit_ = now;
}

void EngineWorkerCycle::commit_finished_takes(bool at_shutdown) {
    for (const RecordedTakeFile& take : capture_->take_finished_takes()) {
        if (at_shutdown) {
            std::fprintf(stderr, "[audio-capture] take written at shutdown: track=%s file=%s\n", take.track_id.c_str(),
                         take.path.c_str());
        }
        // A take that yields no commit is logged and left out, so no clip event is sent for it.
        // The at_shutdown flag changes the logging alone, not this decision.
        auto commit = session_->build_recorded_clip_commit(take, capture_->punch());
        if (!commit) {
            std::fprintf(stderr, "[audio-capture] take outside punch range, skipped: track=%s\n",
                         take.track_id.c_str());
            continue;
        }
        std::fprintf(stderr, "[audio-capture] clip commit: track=%s clip=%s start_beat=%s len_beats=%s shift=%lld\n",
                     commit->track_id.c_str(), commit->clip.id.c_str(), three_decimals(commit->clip.start_beat).c_str(),
                     three_decimals(commit->clip.length_beats).c_str(),
                     static_cast<long long>(commit->applied_shift_samples));
        events_.emit(engine_event::EngineEvent::RecordedAudioClip{std::move(*commit)});
    }
}

// Call once run_once has returned false. Capture stops before the transport, and the writers are
// joined before their files are collected, so the final commit can include takes that were still
// being written.
void EngineWorkerCycle::exit_sequence() {
    if (capture_->has_running_workers()) capture_->stop(in_.input_factory.get(), in_.args.audio_engine);
    (void)session_->dispatch_transport_command(transport_command::Stop{}, *midi_out_, recorder_);
    apply_plan();
    capture_->tick_wav_writer(in_.args.audio_folder);
    capture_->join_all_writers();
    capture_->collect_written_files();
    commit_finished_takes(true);
}

void run_loop(WorkerInputs inputs) {
    daw::core::set_current_thread_role("daw-engine");
    // Copied out before inputs is moved into the cycle. The sleep follows each pass, so passes
    // start one period plus the working time apart.
    const auto period = inputs.args.cycle_period;
    EngineWorkerCycle cycle(std::move(inputs));
    while (cycle.run_once()) std::this_thread::sleep_for(period);
    cycle.exit_sequence();
}

} // namespace korvanel::engine_worker
