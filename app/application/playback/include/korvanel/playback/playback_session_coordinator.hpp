#pragma once
// The engine worker's entry point to the playback session: applies transport
// commands, sets the MIDI output port, and hands panic, audition, per-block
// instrument MIDI and live MIDI input to the running audio engine. It owns
// the session and the event sink recorded MIDI is emitted through, and lives
// as long as the worker. Engine worker thread only. The
// engine slot is locked for one dispatch at a time and never while the MIDI
// sink is called; without an engine those blocks and events are dropped while
// the transport state still changes. What the engine's full command ring
// refuses waits in the session's dispatch backlog and goes first in the next
// dispatch, which also runs, without a request, while anything waits there.

#include "korvanel/playback/audio_engine_slot.hpp"
#include "korvanel/playback/instrument_playback_runtime.hpp"
#include "korvanel/playback/monotonic_clock.hpp"
#include "korvanel/playback/playback_session_state.hpp"
#include "korvanel/playback/project_install.hpp"
#include "korvanel/playback/transport_command.hpp"

#include "korvanel/engine_event/engine_event_sink.hpp"

#include "daw/midi/input_matching.hpp"
#include "daw/midi/midi_message.hpp"
#include "daw/midi/recorder.hpp"
#include "daw/scheduler/midi_command_sink.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::playback {

struct TransportDispatchOutcome {
    std::optional<InitialProgramsSent> initial_programs;  // emitted as "transport:initial-programs-sent"
    std::optional<SetProjectOutcome> set_project_outcome; // reconciled with the MIDI inputs
    bool snapshot_dirty = false;                          // republish the snapshot this cycle
};

class PlaybackSessionCoordinator {
public:
    explicit PlaybackSessionCoordinator(std::shared_ptr<engine_event::EngineEventSink> events,
                                        std::shared_ptr<const MonotonicClock> time = steady_monotonic_clock());

    TransportDispatchOutcome dispatch_transport_command(TransportCommand command, daw::scheduler::MidiCommandSink& sink,
                                                        daw::midi::Recorder& recorder);
    // A panic on every output and on the instruments; a named port is queued for opening.
    void set_midi_output(const std::optional<std::string>& port, daw::scheduler::MidiCommandSink& sink);

    void apply_plugin_panic(bool requested, AudioEngineSlot& slot);
    void dispatch_audition_instrument_event(const std::optional<LiveInstrumentEvent>& event, AudioEngineSlot& slot);
    void apply_requested_instrument_midi_dispatch(bool requested, AudioEngineSlot& slot);

    // Plays one incoming message through: re-sent to the matched MIDI tracks'
    // outputs, played live on the matched instruments, and, while playing with
    // recording on, recorded for the armed tracks. True when it was recorded.
    bool record_incoming_midi(std::string_view port, const daw::midi::MidiMessage& message,
                              const daw::midi::PortNameSet& track_ports,
                              const std::optional<daw::midi::AutoInputState>& auto_input, AudioEngineSlot& slot,
                              daw::scheduler::MidiCommandSink& sink, daw::midi::Recorder& recorder);

    PlaybackSessionState session;

private:
    // Runs `act(engine, position, block frames)` with the engine locked, after
    // sending what the dispatch backlog holds.
    template <typename Act>
    void at_current_block(AudioEngineSlot& slot, Act&& act);

    std::shared_ptr<engine_event::EngineEventSink> events_;
};

} // namespace korvanel::playback
