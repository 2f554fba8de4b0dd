#pragma once
// Delivers what one playback-session step left for the runtime, in a fixed
// order: the audio intents to the audio thread, the new process timeline to
// `Engine::current_process_timeline` readers and the plug-ins that follow the
// musical context, the plug-in panic, the instrument
// dispatch, then the MIDI commands to the MIDI out worker. A plan that plays
// or seeks holds what it queues back from the audio thread until the dispatch
// is queued, so that the jump and the MIDI of its new position arrive in one
// block; the MIDI commands go once the jump's position is in the clock.
// Transport commands the full command ring refuses stay pending here and go first, in
// order, in the next plan; they are coalesced to the latest transport state,
// the latest position, the highest MIDI epoch and the newest timeline, so at
// most four wait. Instrument blocks and automation values the ring refuses
// wait in the session, whose dispatch sends them first in a later plan (one
// runs for them alone). Engine worker thread only; nothing is reported.

#include "korvanel/engine_worker/playback_session_port.hpp"
#include "korvanel/engine_worker/plugin_musical_context_registry.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/transport_mirror.hpp"

#include "daw/engine/master_command.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/scheduler/midi_command_sink.hpp"
#include "daw/transport/process_timeline.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace korvanel::engine_worker {

using ProcessTimelineSlot = audio_engine::Guarded<std::shared_ptr<const daw::transport::ProcessTimeline>>;
using TransportSnapshotSlot = audio_engine::Guarded<engine_event::TransportSnapshot>;

class PendingTransportCommands {
public:
    static constexpr std::size_t kMaxPending = 4;

    // Replaces the pending command of the same kind (a Play also replaces a
    // pending Seek, whose position it overrides) and goes last.
    void add(audio_engine::MirrorCommand command);
    // With the engine slot held: sends the pending commands in order; those
    // from the first refusal on stay. Commands refused by an engine that no
    // longer runs are dropped. True when nothing is left pending.
    bool flush(daw::engine::AudioEngine* engine);
    // Queues `command` behind the pending ones: sent now when nothing is
    // pending and the ring takes it, kept otherwise. Engine slot held.
    void send_or_keep(daw::engine::AudioEngine& engine, audio_engine::MirrorCommand command);

    [[nodiscard]] bool empty() const noexcept { return commands_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return commands_.size(); }
    [[nodiscard]] const std::vector<audio_engine::MirrorCommand>& commands() const noexcept { return commands_; }

private:
    void keep(daw::engine::AudioEngine& engine, audio_engine::MirrorCommand command);

    std::vector<audio_engine::MirrorCommand> commands_;
    std::weak_ptr<daw::engine::SharedAudioClock> refused_by_;
};

struct RuntimePlanTargets {
    PlaybackSessionPort& session;
    audio_engine::AudioEngineState& engine;
    daw::scheduler::MidiCommandSink& midi_out;
    PluginMusicalContextRegistry& musical_contexts;
    ProcessTimelineSlot& process_timeline;
    PendingTransportCommands& pending;
};

void apply_transport_runtime_plan(PlaybackRuntimeQueues queues, const RuntimePlanTargets& targets);

} // namespace korvanel::engine_worker
