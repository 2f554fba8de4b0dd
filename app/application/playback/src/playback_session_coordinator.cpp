/*
 * Carries transport commands and incoming MIDI into the playback session and on to the audio
 * engine. A command changes the session and returns an outcome for the caller, while work meant
 * for the engine goes through its slot. Blocks for the present moment share one path, which first
 * sends what was refused earlier. An incoming message goes to MIDI outputs, then to instruments,
 * and last, while recording, through the recorder to the event sink. These steps share the
 * session's project, transport, clock and backlog, so their order matters.
 */
#include "korvanel/playback/playback_session_coordinator.hpp"

#include "korvanel/playback/midi_input_runtime.hpp"

#include "midi_output_port.hpp"

#include "daw/core/stable_hash.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace korvanel::playback {

namespace {

namespace tc = transport_command;
using daw::midi::ChannelVoice;
using daw::scheduler::MidiCommand;
using daw::transport::TransportStatus;

// Live input and recording leave solo-silenced and muted tracks alone.
template <typename TrackKind>
bool hears_input(const TrackKind& track, bool solo_active) {
    // Mute wins over solo: a track that is both stays silent, and without an active solo being
    // unmuted is enough.
    return !track.mute && (!solo_active || track.solo);
}

// With no default case, a compiler that warns about switches can point out a kind added later;
// until it is listed, such a kind is not recorded.
bool is_recorded_kind(ChannelVoice::Kind kind) {
    switch (kind) {
    case ChannelVoice::Kind::note_off:
    case ChannelVoice::Kind::note_on:
    case ChannelVoice::Kind::control_change:
    case ChannelVoice::Kind::channel_pressure:
    case ChannelVoice::Kind::pitch_bend: return true;
    case ChannelVoice::Kind::poly_pressure:
    case ChannelVoice::Kind::program_change: break;
    }
    return false;
}

} // namespace

// The event sink is dereferenced without a check once a recorded event is emitted, so it must not
// be null by then.
PlaybackSessionCoordinator::PlaybackSessionCoordinator(std::shared_ptr<engine_event::EngineEventSink> events,
                                                       std::shared_ptr<const MonotonicClock> time)
    : session(std::move(time)), events_(std::move(events)) {}

// Each branch fills only the part of the outcome it produces: the play commands set
// initial_programs, the two install commands set set_project_outcome, and the rest leave both as
// they were.
TransportDispatchOutcome PlaybackSessionCoordinator::dispatch_transport_command(TransportCommand command,
                                                                                daw::scheduler::MidiCommandSink& sink,
                                                                                daw::midi::Recorder& recorder) {
    TransportDispatchOutcome outcome;
    std::visit(
        [&](auto&& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, tc::Play>) {
                outcome.initial_programs = session.play(sink);
            } else if constexpr (std::is_same_v<V, tc::PlayFromPosition>) {
                // The seek has to come first, because play queues its audio intent at the position
                // the transport holds at that moment.
                session.seek(sink, recorder, value.beats);
                outcome.initial_programs = session.play(sink);
            } else if constexpr (std::is_same_v<V, tc::Pause>) {
                session.pause(sink, recorder);
            } else if constexpr (std::is_same_v<V, tc::Stop>) {
                session.stop(sink, recorder);
            } else if constexpr (std::is_same_v<V, tc::Seek>) {
                session.seek(sink, recorder, value.beats);
            } else if constexpr (std::is_same_v<V, tc::SetBpm>) {
                session.set_bpm(sink, recorder, value.bpm);
            } else if constexpr (std::is_same_v<V, tc::SetLoopRange>) {
                session.set_loop_range(value.enabled, value.start, value.end);
            } else if constexpr (std::is_same_v<V, tc::SetProject>) {
                outcome.set_project_outcome =
                    install_project(session, std::move(value.project), std::move(value.digest), sink, recorder);
            } else {
                // A command type added later without a branch of its own stops the build here
                // instead of being handled as a load.
                static_assert(std::is_same_v<V, tc::LoadProjectAndSeek>);
                outcome.set_project_outcome =
                    install_project(session, std::move(value.project), std::move(value.digest), sink, recorder);
                // Seeking after the install makes the position count against the new project and
                // not the one it replaces.
                seek_after_project_install(session, sink, recorder, value.position_beats);
            }
            // A tempo or loop set while stopped is published at once, as while
            // playing; an install dirties the snapshot through its outcome.
            outcome.snapshot_dirty = !std::is_same_v<V, tc::SetProject> && !std::is_same_v<V, tc::LoadProjectAndSeek>;
        },
        std::move(command));
    return outcome;
}

void PlaybackSessionCoordinator::set_midi_output(const std::optional<std::string>& port,
                                                 daw::scheduler::MidiCommandSink& sink) {
    sink.panic_all();
    // Only a request is left for the instruments, since they are reached through the engine, which
    // this method is not given.
    session.runtime.intents.plugin_panic_requested = true;
    // An absent or empty port name queues no command, but both panics above still take effect.
    if (port && !port->empty()) session.runtime.midi_commands.push_back(MidiCommand{MidiCommand::EnsurePort{*port}});
}

// Position and buffer size are read once, so the blocks flushed from the backlog and those sent by
// act are placed against the same moment.
template <typename Act>
void PlaybackSessionCoordinator::at_current_block(AudioEngineSlot& slot, Act&& act) {
    (void)slot.with_engine([&](RunningAudioEngine& engine) {
        const std::uint32_t frames = engine.device_config().buffer_frames;
        // The schedule position runs on across loop wraps while the timeline position jumps back.
        // After two wraps of a loop of 48000 samples, timeline sample 1000 is schedule position
        // 97000.
        const std::uint64_t position = session.clock.current_schedule_position(session.transport.transport());
        // What the ring refused before goes first.
        session.runtime.dispatch_backlog.flush(engine, session.project_revision, position, frames);
        act(engine, position, frames);
    });
}

void PlaybackSessionCoordinator::apply_plugin_panic(bool requested, AudioEngineSlot& slot) {
    if (!requested) return;
    // The flush that comes before the panic matters here: a refused note sent after it could start
    // to sound again.
    at_current_block(slot, [&](RunningAudioEngine& engine, std::uint64_t position, std::uint32_t frames) {
        session.runtime.instrument_runtime.dispatch_plugin_panic(engine, session.runtime.dispatch_backlog,
                                                                 session.project_revision, position, frames);
    });
}

void PlaybackSessionCoordinator::dispatch_audition_instrument_event(const std::optional<LiveInstrumentEvent>& event,
                                                                    AudioEngineSlot& slot) {
    if (!event) return;
    at_current_block(slot, [&](RunningAudioEngine& engine, std::uint64_t position, std::uint32_t frames) {
        // The single event is passed in place as a range of one, which holds because event
        // outlives the call.
        session.runtime.instrument_runtime.dispatch_live_midi(engine, session.runtime.dispatch_backlog,
                                                              session.project_revision, {&*event, 1}, position, frames);
    });
}

void PlaybackSessionCoordinator::apply_requested_instrument_midi_dispatch(bool requested, AudioEngineSlot& slot) {
    // A call without a request still goes on while the backlog holds something, so refused blocks
    // are retried; the session then flushes them and opens no new window.
    if (!requested && session.runtime.dispatch_backlog.empty()) return;
    (void)slot.with_engine(
        [&](RunningAudioEngine& engine) { session.apply_requested_instrument_midi_dispatch(requested, engine); });
}

// Returns true only when the message got as far as the recording step. Thru and live play may well
// have happened when it returns false.
bool PlaybackSessionCoordinator::record_incoming_midi(std::string_view port, const daw::midi::MidiMessage& message,
                                                      const daw::midi::PortNameSet& track_ports,
                                                      const std::optional<daw::midi::AutoInputState>& auto_input,
                                                      AudioEngineSlot& slot, daw::scheduler::MidiCommandSink& sink,
                                                      daw::midi::Recorder& recorder) {
    // This copy keeps the project alive until the method returns, as the decision hands back
    // pointers to its tracks.
    const std::shared_ptr<const project::Project> project = session.project;
    if (!project) return false;
    const auto decision = decide_incoming_midi(*project, port, message, track_ports, auto_input);
    if (!decision) return false;
    const ChannelVoice& voice = decision->message.voice;

    // MIDI thru: the message on each hearing MIDI track's channel and output.
    if (voice.kind != ChannelVoice::Kind::program_change) {
        for (const project::MidiTrack* track : decision->midi_tracks) {
            if (!hears_input(*track, decision->solo_active)) continue;
            if (const auto output = detail::midi_output_port(*track)) {
                // The channel is part of the encoded bytes, so the message is encoded again for
                // each track: one note can leave on channel 1 for one track and channel 5 for
                // another.
                const daw::midi::EncodedMidi encoded = ChannelVoice::encode(voice, track->midi_channel);
                sink.send(MidiCommand{MidiCommand::Send{*output, encoded.bytes, encoded.count}});
            }
        }
    }

    // Live play on the hearing instruments.
    if (const auto event = live_instrument_event(voice)) {
        std::vector<LiveInstrumentEvent> live;
        for (const project::InstrumentTrack* track : decision->instrument_tracks) {
            if (!hears_input(*track, decision->solo_active) || !track->instrument) continue;
            // The source is identified by a hash of the instrument's id, not the track's.
            live.push_back({daw::core::AudioSourceId{daw::core::stable_hash_u64(track->instrument->id)}, *event});
        }
        // The events of all hearing tracks go out in one call at one position, and the engine is
        // not touched when there are none.
        if (!live.empty()) {
            at_current_block(slot, [&](RunningAudioEngine& engine, std::uint64_t position, std::uint32_t frames) {
                session.runtime.instrument_runtime.dispatch_live_midi(engine, session.runtime.dispatch_backlog,
                                                                      session.project_revision, live, position, frames);
            });
        }
    }

    // Thru and live play above need none of these conditions, so a message is heard while stopped
    // or with no track armed but is not recorded.
    if (session.status != TransportStatus::Playing || !session.midi_recording || decision->armed_track_ids.empty() ||
        !is_recorded_kind(voice.kind)) {
        return false;
    }
    (void)session.settle_and_flush(sink, recorder);
    // The position is read after settling, which has just brought the transport up to the present;
    // read earlier, it would be that of the last update.
    auto event = build_recording_event(recorder, port, decision->armed_track_ids, decision->message,
                                       session.transport.transport().position_beats);
    // The recorder may yield no event for a message, in which case nothing is emitted and the
    // result is still true.
    if (event) events_->emit(*event);
    return true;
}

} // namespace korvanel::playback
