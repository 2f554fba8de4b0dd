/*
 * Empties the worker's command channel and carries each command to the playback session, the
 * capture runtime, the MIDI router or the plug-in sinks, all reached through one
 * `DispatchContext`. Shutdown and transport commands with a completion end the draining early,
 * because the caller has to act on them; the rest are handled in place, in channel order.
 * Transport commands from the application and from plug-ins share one path, which also stops
 * capture once the session no longer plays. Handlers do not publish state themselves: they set
 * `context.dirty`.
 */
#include "korvanel/engine_worker/command_dispatch.hpp"

#include "korvanel/engine_worker/recording_start.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/transport/loop_samples.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvanel::engine_worker {

namespace {

using daw::midi::MidiMessage;

// Judges by the session's state after the command, not by the command's type, so anything that
// ends playback also ends the recording. With no running workers it does nothing.
void stop_capture_unless_playing(DispatchContext& context) {
    if (context.capture.has_running_workers() && !context.session.playing()) {
        context.capture.stop(context.input_factory, context.engine);
    }
}

// The order matters: `playing()` must already reflect the command when capture is checked.
void handle_transport(TransportCommand command, DispatchContext& context) {
    apply_transport_command(std::move(command), context);
    stop_capture_unless_playing(context);
}

// Takes one message through activity, routing and recording. Activity is pushed before routing, so
// a message that a mapping consumes still shows up there.
void handle_midi_input(const std::string& port, const MidiMessage& message, DispatchContext& context) {
    context.activity.push(context.events, port, message);
    const bool from_control_port = context.session.control_ports().contains(port);
    daw::midi::RouterOutput routed = context.router.on_incoming(port, message, from_control_port);
    for (auto& trigger : routed.triggers) {
        context.events.emit(engine_event::EngineEvent::MappedCommand{
            {std::move(trigger.mapping_id), std::move(trigger.command)}});
    }
    if (routed.capture) {
        context.events.emit(engine_event::EngineEvent::LearnCaptured{
            {std::move(routed.capture->device_key), routed.capture->channel, routed.capture->cc_number,
             routed.capture->value}});
    }
    // Triggers and the learned control have been emitted by now; consuming only keeps the message
    // from being played or recorded as track input.
    if (routed.consumed) return;
    if (context.session.record_incoming_midi(port, message, context.session.track_ports(), context.auto_input,
                                             context.engine, context.midi_out, context.recorder)) {
        context.dirty = true;
    }
}

// Runs one command, moving its contents out, so `value` must not be used again afterwards. The
// chain has no final `else`: a new command type without a branch here compiles and is silently
// ignored.
void handle(Command::Variant& value, DispatchContext& context) {
    std::visit(
        [&](auto& command) {
            using C = std::decay_t<decltype(command)>;
            auto& session = context.session;
            if constexpr (std::is_same_v<C, Command::Shutdown> || std::is_same_v<C, Command::TransportWithCompletion>) {
                // `drain_pending_commands` takes both of these out before calling `handle`, so
                // arriving here means that split was broken.
                daw::core::fatal_invariant(kShutdownReachedDispatch);
            } else if constexpr (std::is_same_v<C, Command::SetMidiOutput>) {
                session.set_midi_output(std::move(command.port_name), context.midi_out);
            } else if constexpr (std::is_same_v<C, Command::MidiInput>) {
                handle_midi_input(command.port_name, command.message, context);
            } else if constexpr (std::is_same_v<C, Command::SendProgramChange>) {
                session.send_program_change(command.track_id, command.bank_msb, command.bank_lsb, command.program,
                                            context.midi_out);
            } else if constexpr (std::is_same_v<C, Command::AuditionNoteOn>) {
                session.audition_note_on(command.track_id, command.pitch, command.velocity, context.midi_out,
                                         context.engine);
            } else if constexpr (std::is_same_v<C, Command::AuditionNoteOff>) {
                session.audition_note_off(command.track_id, command.pitch, context.midi_out, context.engine);
            } else if constexpr (std::is_same_v<C, Command::SetMidiSync>) {
                session.push_midi_command(daw::scheduler::MidiCommand{daw::scheduler::MidiCommand::ConfigureSync{
                    std::move(command.clock_output_ports), command.send_start_stop,
                    command.send_song_position_on_seek}});
            } else if constexpr (std::is_same_v<C, Command::SetAutoInput>) {
                AutoInputSelection next{std::move(command.selected_track_id), command.enabled};
                // An unchanged selection returns before the recorder is cleared, so sending the
                // same setting twice does not discard what the recorder holds.
                if (next == context.auto_input) return;
                context.recorder.clear();
                context.auto_input = std::move(next);
            } else if constexpr (std::is_same_v<C, Command::SetMidiPortRoles>) {
                session.set_midi_port_roles(std::move(command.control_ports), std::move(command.track_ports),
                                            context.own_sender);
            } else if constexpr (std::is_same_v<C, Command::SetAutosaveTarget>) {
                session.set_autosave_target(std::move(command.target));
            } else if constexpr (std::is_same_v<C, Command::Transport>) {
                handle_transport(std::move(command.command), context);
            } else if constexpr (std::is_same_v<C, Command::PluginTransportRequest>) {
                // A request that yields no command, such as a locate to NaN, is dropped without an
                // error.
                if (auto transport = plugin_transport_command(command.request, session)) {
                    handle_transport(std::move(*transport), context);
                }
            } else if constexpr (std::is_same_v<C, Command::RegisterPluginMusicalContext>) {
                // The session's current timeline goes along, so the new sink starts from the
                // present tempo and signatures rather than waiting for the next change.
                context.musical_contexts.register_sink(command.instance_id, std::move(command.sink),
                                                       session.process_timeline());
            } else if constexpr (std::is_same_v<C, Command::UnregisterPluginMusicalContext>) {
                context.musical_contexts.unregister_sink(command.instance_id);
            } else if constexpr (std::is_same_v<C, Command::RecordingStart>) {
                start_recording(command, context);
            } else if constexpr (std::is_same_v<C, Command::RecordingStop>) {
                // Stopping comes first because it queues the takes; asked earlier, the answer
                // would not cover them. The transport is left as it is.
                context.capture.stop(context.input_factory, context.engine);
                if (command.answer) context.capture.answer_when_written(std::move(command.answer));
            } else if constexpr (std::is_same_v<C, Command::SetRecordMode>) {
                session.set_record_mode(command.enabled);
            } else if constexpr (std::is_same_v<C, Command::InstallDelayCompensation>) {
                // The rate comes from the device configuration of the running engine. Without an
                // engine it is empty, and the table is still passed on to the session.
                const std::optional<std::uint32_t> rate =
                    context.engine.with_engine([](daw::engine::AudioEngine* engine) -> std::optional<std::uint32_t> {
                        if (engine == nullptr) return std::nullopt;
                        return engine->device_config().sample_rate;
                    });
                session.install_delay_compensation(std::move(command.table), rate);
            } else if constexpr (std::is_same_v<C, Command::SetMidiMappings>) {
                std::vector<CoreMappingEntry> entries;
                entries.reserve(command.entries.size());
                // Entries are converted through the session first, and the router then gets the
                // whole list in one call.
                for (const auto& entry : command.entries) entries.push_back(session.to_core_entry(entry));
                context.router.set_mappings(entries);
            } else if constexpr (std::is_same_v<C, Command::SetMidiLearnActive>) {
                context.router.set_learn_active(command.active);
            } else if constexpr (std::is_same_v<C, Command::SetMidiMonitorEnabled>) {
                context.router.set_monitor_enabled(command.enabled);
            }
        },
        value);
}

bool finite(double v) noexcept { return std::isfinite(v); }

} // namespace

// Runs until the channel is empty or closed, or a command needs the caller. Queued as Seek, Play
// with completion, Pause, the first call applies Seek and Play and returns `Complete`; Pause stays
// in the channel for the next call.
DrainOutcome drain_pending_commands(CommandReceiver& receiver, DispatchContext& context) {
    for (;;) {
        auto next = receiver.try_receive();
        if (!next) {
            return DrainOutcome{next.error() == TryReceiveError::Empty ? DrainOutcome::Kind::Continue
                                                                         : DrainOutcome::Kind::Disconnected,
                                std::nullopt};
        }
        Command::Variant& value = next->value;
        // Commands queued behind the shutdown are left unread.
        if (std::holds_alternative<Command::Shutdown>(value)) return DrainOutcome{DrainOutcome::Kind::Shutdown, {}};
        if (auto* with_completion = std::get_if<Command::TransportWithCompletion>(&value)) {
            // Applied before returning, so the completion is handed over only after the command
            // has taken effect in the session.
            handle_transport(std::move(with_completion->command), context);
            return DrainOutcome{DrainOutcome::Kind::Complete, std::move(with_completion->completion)};
        }
        handle(value, context);
    }
}

// Lets the session carry out the command, then deals with what it reports back. Running capture is
// not touched here; `handle_transport` adds that step.
void apply_transport_command(TransportCommand command, DispatchContext& context) {
    TransportDispatchOutcome outcome =
        context.session.dispatch_transport_command(std::move(command), context.midi_out, context.recorder);
    if (outcome.initial_programs) {
        context.events.emit(engine_event::EngineEvent::InitialProgramsSent{std::move(*outcome.initial_programs)});
    }
    // Present when the command set a project. Inputs are reconciled after the dispatch, since they
    // depend on its outcome, and the state counts as changed whatever `snapshot_dirty` says.
    if (outcome.set_project_outcome) {
        context.session.reconcile_midi_inputs(*outcome.set_project_outcome, context.recorder, context.own_sender);
        context.dirty = true;
    }
    if (outcome.snapshot_dirty) context.dirty = true;
}

// Translates a plug-in's request, given in seconds, into the session's command in beats. It only
// reads the session, and returns nothing when the numbers cannot form a valid position or range.
std::optional<TransportCommand> plugin_transport_command(const daw::plugin_api::PluginTransportRequest& request,
                                                         const PlaybackSessionPort& session) {
    namespace api = daw::plugin_api;
    // Times before zero become beat 0. `std::max` lets a NaN first argument through, so callers
    // must check for finite values beforehand.
    const auto beat_of = [&](double seconds) { return session.tempo_map().seconds_to_beats(std::max(seconds, 0.0)); };
    return std::visit(
        [&](const auto& r) -> std::optional<TransportCommand> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, api::StartPlayback>) {
                return transport_command::Play{};
            } else if constexpr (std::is_same_v<R, api::StopPlayback>) {
                // If this ends playback during a recording, `handle_transport` also stops the
                // capture.
                return transport_command::Pause{};
            } else if constexpr (std::is_same_v<R, api::Locate>) {
                if (!finite(r.seconds)) return std::nullopt;
                return transport_command::Seek{beat_of(r.seconds)};
            } else if constexpr (std::is_same_v<R, api::SetCycleRange>) {
                // The end is taken from the unclamped start: start -1 s with length 3 s ends at 2
                // s, so the loop runs from beat 0 to the beat at 2 s. Two finite values can still
                // add up to infinity, which is why `end` is checked as well.
                const double end = r.start_seconds + r.length_seconds;
                if (!finite(r.start_seconds) || !finite(r.length_seconds) || r.length_seconds < 0.0 || !finite(end)) {
                    return std::nullopt;
                }
                // Both ends go through the tempo map separately, because a length in seconds has
                // no fixed length in beats when the tempo changes.
                const double start_beat = beat_of(r.start_seconds);
                const double end_beat = beat_of(end);
                if (daw::transport::loop_range_too_short(start_beat, end_beat)) return std::nullopt;
                // Only the range changes; whether looping is on stays as the session has it.
                return transport_command::SetLoopRange{session.loop_range().enabled, start_beat, end_beat};
            } else {
                // The counterpart: the request switches looping on or off and the session's range
                // is sent back unchanged. Any request type not named above lands here and must
                // have an `enabled` member to compile.
                const LoopRange loop = session.loop_range();
                return transport_command::SetLoopRange{r.enabled, loop.start, loop.end};
            }
        },
        request);
}

} // namespace korvanel::engine_worker
