#include "korvanel/playback/playback_session_state.hpp"

#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"
#include "korvanel/playback/dispatch_lead.hpp"
#include "korvanel/playback/playback_effects.hpp"
#include "korvanel/playback/transport_midi_sync.hpp"

#include "tempo_map_equality.hpp"

#include "daw/core/fatal_invariant.hpp"

#include "daw/transport/loop_samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

namespace korvanel::playback {

namespace {

using daw::scheduler::MidiCommand;
using daw::transport::TransportStatus;
namespace transport_ns = daw::transport;

constexpr double kPositionEpsilon = 2.220446049250313e-16; // 2^-52
constexpr std::uint64_t kLastDispatchSample = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxWindowFrames = std::numeric_limits<std::uint32_t>::max();

// The latest sample a seek may reach, with as many samples again for the
// clock to count on: without a project the transport has no end, and a seek
// far past every sample would leave the clock on its last one, from which
// the next block wraps it round to the start.
constexpr std::uint64_t kLatestSeekSample = std::numeric_limits<std::int64_t>::max();

void send_all(daw::scheduler::MidiCommandSink& sink, std::vector<MidiCommand> commands) {
    for (MidiCommand& command : commands) sink.send(std::move(command));
}

MidiCommand clock_advance(double beats) { return MidiCommand{MidiCommand::ClockAdvance{std::max(beats, 0.0)}}; }

bool same_signatures(const transport_ns::TimeSignatureMap& a, const transport_ns::TimeSignatureMap& b) {
    return std::ranges::equal(a.points(), b.points()) && std::ranges::equal(a.bar_start_beats(), b.bar_start_beats());
}

} // namespace

void increment_saturating(std::uint64_t& counter) noexcept {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

PlaybackSessionState::PlaybackSessionState(std::shared_ptr<const MonotonicClock> time)
    : transport(120.0F, std::numeric_limits<double>::infinity()),
      clock(std::move(time)),
      process_timeline(std::make_shared<const transport_ns::ProcessTimeline>()),
      delay_compensation(std::make_unique<daw::scheduler::NoDelayCompensation>()),
      recording_latency(std::make_unique<daw::scheduler::NoRecordingLatency>()) {}

void PlaybackSessionState::set_status(TransportStatus next) noexcept {
    status = next;
    transport.transport().playing = next == TransportStatus::Playing;
}

void PlaybackSessionState::reseek(daw::scheduler::MidiCommandSink& sink, bool seek_sequencer) {
    const transport_ns::Transport& t = transport.transport();
    runtime.sequencer.release_ringing(sink);
    if (seek_sequencer) runtime.sequencer.seek(t.position_beats);
    sink.panic_all();
    runtime.instrument_runtime.scheduler().seek(t.position_beats);
    runtime.intents.plugin_panic_requested = true;
    runtime.automation_scheduler.seek_sample(t.position_samples(sample_rate()));
    runtime.dispatched_until = t.position_samples(sample_rate());
    runtime.dispatch_shift = 0;
}

void PlaybackSessionState::dispatch_with_jump() {
    runtime.intents.instrument_midi_dispatch_requested = true;
    runtime.dispatch_at_jump = true;
}

void PlaybackSessionState::end_playback(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder,
                                        bool was_playing, bool hardware_midi_settled) {
    const transport_ns::Transport& t = transport.transport();
    set_status(TransportStatus::Stopped);
    clock.reanchor(t);
    if (hardware_midi_settled) {
        runtime.instrument_runtime.scheduler().seek(t.position_beats);
        runtime.intents.plugin_panic_requested = true;
        runtime.automation_scheduler.seek_sample(t.position_samples(sample_rate()));
        runtime.dispatched_until = t.position_samples(sample_rate());
        runtime.dispatch_shift = 0;
    } else {
        reseek(sink, true);
    }
    runtime.audio_intents.emplace_back(audio_intent::Stop{});
    // The audio clock stops where the transport does, at the marker; a stop
    // alone would leave it where playback ended.
    runtime.audio_intents.emplace_back(audio_intent::Seek{t.position_beats, t.position_seconds()});
    send_all(sink, transport_midi_sync::stop_transition_commands(was_playing));
    recorder.clear();
}

transport_ns::TransportAdvance PlaybackSessionState::settle_and_flush(daw::scheduler::MidiCommandSink& sink,
                                                                      daw::midi::Recorder& recorder) {
    const bool was_playing = status == TransportStatus::Playing;
    transport_ns::TransportAdvance advance = clock.settle(transport.transport()).advance;
    effects::apply_advance_effects(advance, runtime.sequencer, sink);
    // The transport stopped itself at its return position; the audio thread
    // and the clock followers must hear it too.
    if (std::holds_alternative<transport_ns::TransportReachedEnd>(advance)) {
        end_playback(sink, recorder, was_playing, true);
    }
    return advance;
}

std::optional<InitialProgramsSent> PlaybackSessionState::play(daw::scheduler::MidiCommandSink& sink) {
    const TransportStatus previous = status;
    transport_ns::Transport& t = transport.transport();
    if (previous != TransportStatus::Playing) {
        const bool away_from_marker = std::abs(t.position_beats - t.return_position_beats) > kPositionEpsilon;
        if (away_from_marker) t.position_beats = t.return_position_beats;
        set_status(TransportStatus::Playing);
        clock.reanchor(t);
        if (away_from_marker) reseek(sink, true);
        // Nothing was sent ahead while not playing: the first dispatch starts here.
        runtime.dispatched_until = t.position_samples(sample_rate());
        runtime.dispatch_shift = 0;
        dispatch_with_jump();
    } else if (clock.schedule_shift() != 0 || runtime.dispatch_shift != 0) {
        // The audio thread jumps to the position sent, out of the loop passes
        // the schedule counted: it starts over there.
        restart_schedule_at_position(false);
    }
    runtime.audio_intents.emplace_back(audio_intent::Play{t.position_beats, t.position_seconds()});
    std::optional<InitialProgramsSent> sent;
    if (previous == TransportStatus::Stopped && project) {
        std::vector<std::string> ids = effects::send_initial_programs(*project, sink);
        if (!ids.empty()) sent = InitialProgramsSent{std::move(ids)};
    }
    send_all(sink, transport_midi_sync::play_transition_commands(previous, t.position_beats));
    increment_saturating(transport_revision);
    return sent;
}

void PlaybackSessionState::pause(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder) {
    (void)settle_and_flush(sink, recorder);
    const bool was_playing = status == TransportStatus::Playing;
    if (was_playing) {
        set_status(TransportStatus::Paused);
        reseek(sink, false);
    }
    runtime.audio_intents.emplace_back(audio_intent::Pause{});
    if (was_playing) sink.send(MidiCommand{MidiCommand::SyncTransport{MidiCommand::TransportMessage::stop}});
    recorder.clear();
    increment_saturating(transport_revision);
}

void PlaybackSessionState::stop(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder) {
    const bool was_playing = status == TransportStatus::Playing;
    transport_ns::Transport& t = transport.transport();
    t.position_beats = t.return_position_beats;
    end_playback(sink, recorder, was_playing, false);
    increment_saturating(transport_revision);
}

void PlaybackSessionState::seek(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder, double beats) {
    const auto& tempo_map = transport.transport().tempo_map;
    double latest = tempo_map.samples_to_beats(kLatestSeekSample, sample_rate());
    // The beat of the latest sample can round to a later sample; step back to one that is not.
    while (latest > 0.0 && tempo_map.beats_to_samples(sample_rate(), latest) > kLatestSeekSample) {
        latest = std::nextafter(latest, 0.0);
    }
    (void)transport.seek(std::min(beats, latest));
    clock.reanchor(transport.transport());
    reseek(sink, true);
    if (status == TransportStatus::Playing) dispatch_with_jump();
    const transport_ns::Transport& t = transport.transport();
    runtime.audio_intents.emplace_back(audio_intent::Seek{t.position_beats, t.position_seconds()});
    sink.send(MidiCommand{MidiCommand::SongPosition{t.position_beats}});
    recorder.clear();
    increment_saturating(transport_revision);
}

void PlaybackSessionState::set_bpm(daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder, float bpm) {
    // Everything up to now plays at the old tempo.
    if (status == TransportStatus::Playing) (void)settle_and_flush(sink, recorder);
    const std::optional<transport_ns::LoopSamples> loop_before = active_loop_samples();
    transport_ns::Transport& t = transport.transport();
    t.set_bpm(bpm);
    std::shared_ptr<const project::Project> replaced;
    if (project) {
        // The installed copy takes the transport's normalised map, so that the
        // schedulers place every event where the transport plays it; readers
        // of the old copy keep theirs.
        auto changed = std::make_shared<project::Project>(*project);
        changed->model.bpm = bpm;
        changed->model.tempo_map.assign(t.tempo_map.points().begin(), t.tempo_map.points().end());
        replaced = std::exchange(project, std::move(changed));
        // Its tracks and arrangements are the replaced document's.
        if (!project_digest_of_.owner_before(replaced) && !replaced.owner_before(project_digest_of_)) {
            project_digest_of_ = project;
        }
        (void)rebuild_sample_timed_runtime(sample_rate());
    }
    queue_process_timeline_audio_command();
    // The loop's samples moved with the tempo.
    if (status == TransportStatus::Playing && active_loop_samples() != loop_before &&
        !schedule_holds_across_loop_change()) {
        restart_schedule_at_position(true);
    }
    increment_saturating(transport_revision);
    release_project(std::move(replaced));
}

const ProjectPlaybackDigest& PlaybackSessionState::installed_digest() {
    const bool current = !project_digest_of_.owner_before(project) && !project.owner_before(project_digest_of_);
    if (!current) {
        project_digest_ = project ? playback_digest(*project) : ProjectPlaybackDigest{};
        project_digest_of_ = project;
    }
    return project_digest_;
}

void PlaybackSessionState::set_installed_digest(ProjectPlaybackDigest digest) {
    project_digest_ = std::move(digest);
    project_digest_of_ = project;
}

void PlaybackSessionState::release_project(std::shared_ptr<const project::Project> replaced) {
    if (replaced && release_replaced_project) release_replaced_project(std::move(replaced));
}

void PlaybackSessionState::set_loop_range(bool enabled, double start, double end) {
    const std::optional<transport_ns::LoopSamples> before = active_loop_samples();
    transport.set_loop_range(enabled, start, end);
    queue_process_timeline_audio_command();
    if (status == TransportStatus::Playing && active_loop_samples() != before &&
        !schedule_holds_across_loop_change()) {
        restart_schedule_at_position(true);
    }
    increment_saturating(transport_revision);
}

std::optional<transport_ns::LoopSamples> PlaybackSessionState::active_loop_samples() const {
    const transport_ns::Transport& t = transport.transport();
    if (!t.loop_enabled) return std::nullopt;
    return transport_ns::loop_samples(t.tempo_map, sample_rate(), t.loop_start_beats, t.loop_end_beats);
}

bool PlaybackSessionState::schedule_holds_across_loop_change() const {
    if (!runtime.dispatched_until) return true;
    // What went out ahead crossed a wrap of the old loop: it no longer holds.
    if (runtime.dispatch_shift != clock.schedule_shift()) return false;
    const std::optional<transport_ns::LoopSamples> after = active_loop_samples();
    const std::uint64_t now = clock.current_sample_position(transport.transport());
    const std::uint64_t until = *runtime.dispatched_until - runtime.dispatch_shift;
    // The audio thread wraps at the new loop end before what went out ends.
    return !(after && now < after->end && after->end < until);
}

void PlaybackSessionState::restart_schedule_at_position(bool seek_audio) {
    const transport_ns::Transport& t = transport.transport();
    clock.reanchor(t);
    runtime.instrument_runtime.scheduler().seek(t.position_beats);
    runtime.intents.plugin_panic_requested = true;
    runtime.automation_scheduler.seek_sample(t.position_samples(sample_rate()));
    runtime.dispatched_until = t.position_samples(sample_rate());
    runtime.dispatch_shift = 0;
    dispatch_with_jump();
    if (seek_audio) runtime.audio_intents.emplace_back(audio_intent::Seek{t.position_beats, t.position_seconds()});
}

bool PlaybackSessionState::advance_playback_tick(daw::scheduler::MidiCommandSink& sink,
                                                 daw::midi::Recorder& recorder) {
    const transport_ns::Transport& t = transport.transport();
    const double remembered = t.position_beats;
    const bool was_playing = status == TransportStatus::Playing;
    const transport_ns::TransportAdvance advance = clock.settle(transport.transport()).advance;
    effects::apply_advance_effects(advance, runtime.sequencer, sink);
    if (std::holds_alternative<transport_ns::TransportIdle>(advance)) {
        sink.send(clock_advance(0.0));
        runtime.intents.instrument_midi_dispatch_requested = true;
    } else if (const auto* advanced = std::get_if<transport_ns::TransportAdvanced>(&advance)) {
        sink.send(clock_advance(advanced->position - remembered));
        runtime.intents.instrument_midi_dispatch_requested = true;
    } else if (const auto* end = std::get_if<transport_ns::TransportReachedEnd>(&advance)) {
        sink.send(clock_advance(end->end - remembered));
        end_playback(sink, recorder, was_playing, true);
    } else {
        // The audio thread wrapped on the loop end's sample, into the MIDI and
        // automation sent ahead across it (their releases and chased notes
        // included); the schedule runs on.
        const auto& looped = std::get<transport_ns::TransportLooped>(advance);
        sink.send(clock_advance(looped.advanced_beats));
        recorder.clear();
        runtime.intents.instrument_midi_dispatch_requested = true;
    }
    return true;
}

void PlaybackSessionState::queue_process_timeline_audio_command() {
    const transport_ns::Transport& t = transport.transport();
    const transport_ns::TimeSignatureMap signatures =
        project ? transport_ns::TimeSignatureMap::from_points(project->model.time_signature_map,
                                                               project->model.time_signature.numerator,
                                                               project->model.time_signature.denominator)
                : transport_ns::TimeSignatureMap::constant(4, 4);
    std::optional<transport_ns::CycleRange> cycle;
    if (t.loop_end_beats > t.loop_start_beats) {
        cycle = transport_ns::CycleRange{t.loop_start_beats, t.loop_end_beats, t.loop_enabled};
    }
    if (process_timeline_queued && detail::same_tempo_map(process_timeline->tempo_map(), t.tempo_map) &&
        same_signatures(process_timeline->time_signatures(), signatures) && process_timeline->cycle() == cycle) {
        return;
    }
    increment_saturating(process_timeline_revision);
    auto timeline =
        transport_ns::ProcessTimeline::new_with_revision(process_timeline_revision, t.tempo_map, signatures, cycle);
    if (!timeline) daw::core::fatal_invariant(kBrokenProcessTimeline);
    process_timeline = std::make_shared<const transport_ns::ProcessTimeline>(std::move(*timeline));
    process_timeline_queued = true;
    runtime.pending_process_timeline = process_timeline;
    runtime.audio_intents.emplace_back(audio_intent::SetProcessTimeline{*process_timeline});
}

RecordingCommitContext PlaybackSessionState::recording_commit_context(std::string_view input_key) const {
    const daw::scheduler::RecordingLatencyProfile profile = recording_latency->profile_for(input_key);
    // What was played at sample T left the interface `output` frames later and
    // was captured `input` frames after that: the round trip moves the take
    // earlier by both.
    const std::int64_t shift = static_cast<std::int64_t>(profile.input_latency) +
                               static_cast<std::int64_t>(profile.plugin_delay) +
                               static_cast<std::int64_t>(profile.output_latency) + profile.manual_offset;
    return {transport.transport().tempo_map, shift, sample_rate()};
}

void PlaybackSessionState::apply_requested_instrument_midi_dispatch(bool requested, PlaybackEngine& engine) {
    DispatchBacklog& backlog = runtime.dispatch_backlog;
    if (!requested && backlog.empty()) return;
    const daw::audio_device::DeviceConfig device = engine.device_config();
    const transport_ns::Transport& t = transport.transport();
    // Sent with a jump, the window reaches the audio thread together with it
    // (the engine worker holds the jump back until then), so the engine's
    // position is where the jump goes, whatever its clock still says.
    const bool at_jump = requested && std::exchange(runtime.dispatch_at_jump, false) && runtime.dispatched_until;
    const std::uint64_t now = at_jump ? *runtime.dispatched_until : clock.current_schedule_position(t);
    // What the ring refused before goes ahead of this window's blocks and values.
    backlog.flush(engine, project_revision, now, device.buffer_frames);
    if (!requested) return;

    // From where the last window ended to a lead ahead of the audio thread, so
    // that every block is there before its window; across the loop end the
    // window runs on into the next pass, as the audio thread does.
    const std::uint64_t start = runtime.dispatched_until.value_or(now);
    const std::uint64_t lead = dispatch_lead_frames(device.sample_rate, device.buffer_frames);
    std::uint64_t end = now > kLastDispatchSample - lead ? kLastDispatchSample : now + lead;
    if (end <= start) return;
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - start, kMaxWindowFrames));
    end = start + frames;
    const std::optional<transport_ns::LoopSamples> loop = active_loop_samples();
    runtime.instrument_runtime.dispatch_midi(engine, backlog, project_revision, *delay_compensation, loop, start,
                                             frames);
    auto& scratch = runtime.automation_scratch;
    for (std::uint64_t at = start; at < end;) {
        // Each pass of the window: the automation of its stretch of the timeline,
        // moved to the schedule positions of the pass.
        const std::uint64_t shift = runtime.dispatch_shift;
        const std::uint64_t from = at - shift;
        const bool wraps = loop && from < loop->end;
        const std::uint64_t pass_end = wraps ? std::min(end, loop->end + shift) : end;
        scratch.clear();
        runtime.automation_scheduler.schedule_into({from, from + (pass_end - at)}, scratch);
        for (auto& item : scratch.items()) item.sample += shift;
        backlog.send_automation(engine, runtime.automation_scheduler.targets(), scratch.items());
        at = pass_end;
        if (wraps && at == loop->end + shift) {
            runtime.dispatch_shift += loop->length();
            runtime.automation_scheduler.seek_sample(loop->start);
        }
    }
    scratch.clear();
    runtime.dispatched_until = end;
}

} // namespace korvanel::playback
