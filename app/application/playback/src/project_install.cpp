/*
 * Puts a new project into a playback session and recompiles the runtime only when something that
 * playback depends on has changed. install_project compares old and new, settles the old playback,
 * fits the transport to the new end, swaps project and digest, and only then rebuilds from the
 * session. That order matters, because each step reads state that the steps before it left behind.
 * The functions at the end recompile the installed project for a new sample rate or delay source
 * and leave project_revision as it is.
 */
#include "korvanel/playback/project_install.hpp"

#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"

#include "tempo_map_equality.hpp"

#include "daw/scheduler/automation_event.hpp"
#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace korvanel::playback {

namespace {

using daw::transport::TransportStatus;

// Values are compared exactly and in order, so a different point count, a moved point or a NaN
// counts as a change.
bool same_tempo_points(std::span<const project::TempoPoint> a, std::span<const project::TempoPoint> b) {
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
        return x.beat == y.beat && x.bpm == y.bpm && x.curve == y.curve;
    });
}

// The start position is converted with the snapshot's own tempo map, so it fits the events
// compiled with it. At a constant 120 bpm and 48000 Hz, beat 4 is 2 seconds in, so sample 96000.
// Call this before the snapshot is moved from.
void rebuild_automation(const CompiledRuntimeSnapshot& snapshot, daw::scheduler::AutomationScheduler& scheduler,
                        const daw::scheduler::DelayCompensationSource& delays, double beats, std::uint32_t rate) {
    scheduler.rebuild_from_snapshot(daw::scheduler::AutomationScheduleSnapshot::compile(snapshot.automation_events, delays),
                                    snapshot.tempo_map.beats_to_samples(rate, beats));
}

} // namespace

std::vector<MidiInputRoute> midi_input_routes(std::span<const project::Track> tracks) {
    std::vector<MidiInputRoute> routes;
    for (const project::Track& track : tracks) {
        std::visit(
            [&](const auto& t) {
                // Audio tracks get no route, so an index into the result need not match an index
                // into the tracks.
                if constexpr (!std::is_same_v<std::decay_t<decltype(t)>, project::AudioTrack>) {
                    routes.push_back({t.id, t.armed, t.midi_input, t.midi_input_channel});
                }
            },
            track);
    }
    return routes;
}

namespace project_install {

// Keeps one hash per track in track order, which lets playback_tracks_changed notice added,
// removed and reordered tracks as well as edited ones.
std::vector<ContentHash> playback_track_signatures(std::span<const project::Track> tracks) {
    std::vector<ContentHash> signatures;
    signatures.reserve(tracks.size());
    for (const project::Track& track : tracks) signatures.push_back(track_playback_hash(track));
    return signatures;
}

bool playback_tracks_changed(std::span<const ContentHash> old_tracks, std::span<const ContentHash> new_tracks) {
    return !std::ranges::equal(old_tracks, new_tracks, same_content);
}

bool automation_arrangements_changed(const ContentHash& old_arrangements, const ContentHash& new_arrangements) {
    return !same_content(old_arrangements, new_arrangements);
}

// With no installed project this returns true before it reads either digest. Track and arrangement
// edits are seen only through the digests, so each digest has to belong to the project passed
// beside it. A model field that is neither compared here nor covered by a digest does not cause a
// rebuild.
bool requires_rebuild(const project::Project* installed, const ProjectPlaybackDigest& installed_digest,
                      const project::Project& next, const ProjectPlaybackDigest& next_digest) {
    if (installed == nullptr) return true;
    const project::ProjectModel& a = installed->model;
    const project::ProjectModel& b = next.model;
    return std::abs(a.bpm - b.bpm) > std::numeric_limits<float>::epsilon() ||
           !same_tempo_points(a.tempo_map, b.tempo_map) || a.time_signature_map != b.time_signature_map ||
           playback_tracks_changed(installed_digest.tracks, next_digest.tracks) ||
           automation_arrangements_changed(installed_digest.arrangements, next_digest.arrangements) ||
           a.active_arrangement_id != b.active_arrangement_id || a.length_bars != b.length_bars ||
           a.time_signature != b.time_signature;
}

// One snapshot feeds three consumers, and the order follows from what each takes. The sequencer
// takes the event list, automation only reads its events and the tempo map, and the instrument
// runtime takes what is left, so it must come last.
void rebuild_runtime(const RuntimeRebuildRequest& request) {
    CompiledRuntimeSnapshot snapshot = PlaybackCompiler::compile_runtime_snapshot(
        request.project, request.digest, request.sample_rate, request.compile_cache);
    // A sink is passed only when playback continues through the rebuild; without one the sequencer
    // is rebuilt from the position alone.
    if (request.sounding_sink != nullptr) {
        request.sequencer.rebuild_while_sounding(std::move(snapshot.sequencer_events), request.position_beats,
                                                 *request.sounding_sink);
    } else {
        request.sequencer.rebuild_from_events(std::move(snapshot.sequencer_events), request.position_beats);
    }
    rebuild_automation(snapshot, request.automation_scheduler, request.delay_compensation, request.position_beats,
                       request.sample_rate);
    request.instrument_runtime.rebuild_from_snapshot(std::move(snapshot), request.position_beats);
}

} // namespace project_install

SetProjectOutcome install_project(PlaybackSessionState& session, project::Project next,
                                  daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder) {
    // The digest needs its own statement: inside the call below, next could be moved from before
    // it was hashed.
    ProjectPlaybackDigest digest = playback_digest(next);
    return install_project(session, std::move(next), std::move(digest), sink, recorder);
}

SetProjectOutcome install_project(PlaybackSessionState& session, project::Project next,
                                  ProjectPlaybackDigest next_digest, daw::scheduler::MidiCommandSink& sink,
                                  daw::midi::Recorder& recorder) {
    // Has to be decided while the session still holds the old project and digest; after the swap
    // both sides would be the same.
    const bool rebuild =
        project_install::requires_rebuild(session.project.get(), session.installed_digest(), next, next_digest);
    daw::transport::TempoMap tempo =
        daw::transport::TempoMap::from_points(next.model.tempo_map, static_cast<double>(next.model.bpm));
    daw::transport::Transport& t = session.transport.transport();
    // Everything up to now plays under the project it was scheduled from.
    if (session.status == TransportStatus::Playing && (rebuild || !detail::same_tempo_map(tempo, t.tempo_map))) {
        (void)session.settle_and_flush(sink, recorder);
    }
    // Set even when nothing is rebuilt, so a bpm difference too small for requires_rebuild still
    // reaches the transport.
    t.set_tempo_map(std::move(tempo));
    const auto signatures = daw::transport::TimeSignatureMap::from_points(
        next.model.time_signature_map, next.model.time_signature.numerator, next.model.time_signature.denominator);
    // The project ends where the bar after its last one would start, and never before beat 0.
    const double end = std::max(signatures.bar_start_beat(next.model.length_bars), 0.0);
    t.end_beats = end;

    SetProjectOutcome outcome;
    const bool was_playing = session.status == TransportStatus::Playing;
    bool playback_ends = false;
    // With the end at beat 16, a return position of 20 and a playhead at 12, the return position
    // becomes 16 and playback goes on. With the playhead at 18 it ends and lands on 16. With a
    // return position of 4 and the playhead at 18, it ends and lands on 4. All three report
    // transport_clamped.
    if (t.return_position_beats > end) {
        t.return_position_beats = end;
        playback_ends = t.position_beats > end;
        outcome.transport_clamped = true;
    } else if (t.position_beats > end) {
        playback_ends = true;
        outcome.transport_clamped = true;
    }
    if (playback_ends) {
        // Ends as a stop does, so the audio thread and MIDI clock followers stop too.
        t.position_beats = t.return_position_beats;
        session.end_playback(sink, recorder, was_playing, false);
    } else if (outcome.transport_clamped) {
        // Only the return position was cut here; the playhead is still inside the project and
        // stays where it is.
        sink.panic_all();
    }

    // Ports are requested before the rebuild, which may itself send to the same sink. Tracks with
    // no output, an empty name or the off value are skipped, and two tracks that share a port send
    // the request twice.
    if (rebuild) {
        for (const project::Track& track : next.model.tracks) {
            const auto* midi = std::get_if<project::MidiTrack>(&track);
            if (midi == nullptr || !midi->midi_output || midi->midi_output->empty() ||
                *midi->midi_output == project::midi_output_off) {
                continue;
            }
            sink.send(daw::scheduler::MidiCommand{daw::scheduler::MidiCommand::EnsurePort{*midi->midi_output}});
        }
    }
    // Must be read before next is moved into the session below.
    outcome.input_routes = midi_input_routes(next.model.tracks);
    // The old project stays alive in replaced until release_project at the end, after the runtime
    // has been rebuilt.
    std::shared_ptr<const project::Project> replaced =
        std::exchange(session.project, std::make_shared<const project::Project>(std::move(next)));
    session.set_installed_digest(std::move(next_digest));
    // Playing on through the rebuild, what sounds is settled against the new project.
    const bool playing_on = rebuild && session.status == TransportStatus::Playing;
    PlaybackRuntimeState& runtime = session.runtime;
    // Taken before the rebuild replaces the schedule, because settle_after_rebuild needs to know
    // what was sounding under the old one. It stays empty if playback was ended above, as the
    // status is read again for playing_on.
    const InstrumentPlaybackRuntime::SoundingKeys sounding =
        playing_on ? runtime.instrument_runtime.sounding_keys() : InstrumentPlaybackRuntime::SoundingKeys{};
    if (rebuild) {
        // Reads project and digest back from the session, so both must already be the new ones.
        // The position is the one left after clamping.
        project_install::rebuild_runtime({*session.project, session.installed_digest(), runtime.compile_cache,
                                          runtime.sequencer, runtime.instrument_runtime, runtime.automation_scheduler,
                                          *session.delay_compensation, t.position_beats, session.sample_rate(),
                                          playing_on ? &sink : nullptr});
        // The new epoch drops what was sent ahead: the next dispatch starts here.
        runtime.dispatched_until = t.position_samples(session.sample_rate());
    }
    // Queued on every install, since tempo, end and position can change without a rebuild.
    session.queue_process_timeline_audio_command();
    if (rebuild) {
        // Raised first so that the queued epoch and the settling below carry the new number.
        // Saturating keeps it from wrapping to 0, a value for which
        // rebuild_runtime_for_sample_rate queues no epoch.
        increment_saturating(session.project_revision);
        runtime.audio_intents.emplace_back(audio_intent::AdvanceMidiEpoch{session.project_revision});
    }
    if (playing_on) {
        runtime.instrument_runtime.settle_after_rebuild(sounding, runtime.dispatch_backlog, session.project_revision,
                                                        t.position_samples(session.sample_rate()));
    }
    outcome.runtime_rebuilt = rebuild;
    session.release_project(std::move(replaced));
    return outcome;
}

void seek_after_project_install(PlaybackSessionState& session, daw::scheduler::MidiCommandSink& sink,
                                daw::midi::Recorder& recorder, double beats) {
    session.seek(sink, recorder, beats);
}

// Returns false and leaves the runtime untouched when no project is installed.
bool PlaybackSessionState::rebuild_sample_timed_runtime(std::uint32_t rate) {
    if (!project) return false;
    const double beats = transport.transport().position_beats;
    // While playing at an unchanged rate, what was sent ahead stays with the
    // instruments and plays: the new schedule takes over where it ends, so
    // nothing is sent twice.
    const std::optional<std::uint64_t> sent =
        status == TransportStatus::Playing && rate == runtime.instrument_runtime.scheduler().sample_rate()
            ? runtime.dispatched_until
            : std::nullopt;
    CompiledRuntimeSnapshot snapshot =
        PlaybackCompiler::compile_runtime_snapshot(*project, installed_digest(), rate, runtime.compile_cache);
    rebuild_automation(snapshot, runtime.automation_scheduler, *delay_compensation, beats, rate);
    if (sent) {
        runtime.instrument_runtime.rebuild_from_snapshot(std::move(snapshot), beats,
                                                         InstrumentPlaybackRuntime::RebuildCursors::AfterHandedOut,
                                                         runtime.dispatch_shift);
        // rebuild_automation placed the cursor at the playhead, so it is moved on to the end of
        // what was sent. The shift is the distance between sent samples and schedule samples: sent
        // up to 52800 with a shift of 800 resumes at 52000.
        runtime.automation_scheduler.seek_sample(*sent - runtime.dispatch_shift);
    } else {
        runtime.instrument_runtime.rebuild_from_snapshot(std::move(snapshot), beats);
        // Sample counts from another rate no longer fit, so sending starts again from the
        // playhead, counted at the new rate and without a shift.
        runtime.dispatched_until = transport.transport().position_samples(rate);
        runtime.dispatch_shift = 0;
    }
    return true;
}

bool PlaybackSessionState::rebuild_runtime_for_sample_rate(std::uint32_t rate) {
    if (!rebuild_sample_timed_runtime(rate)) return false;
    if (project_revision != 0) runtime.audio_intents.emplace_back(audio_intent::AdvanceMidiEpoch{project_revision});
    return true;
}

// The new source is stored first because the rebuild dereferences it. Without a rate it takes
// effect at the next rebuild.
void PlaybackSessionState::install_delay_compensation(std::unique_ptr<daw::scheduler::DelayCompensationSource> delays,
                                                      std::optional<std::uint32_t> rate) {
    delay_compensation = std::move(delays);
    if (rate) (void)rebuild_runtime_for_sample_rate(*rate);
}

} // namespace korvanel::playback
