#pragma once
// Carries out the engine commands waiting in the channel, in arrival order,
// against the worker's state. The drain stops early only for a shutdown and
// right after a transport command with a completion, so that the completion
// is signalled once that command's effects went through the rest of the
// cycle. No command fails back to its sender (it already had its answer from
// `Engine::send`). Engine worker thread only.

#include "korvanel/engine_worker/engine_command.hpp"
#include "korvanel/engine_worker/midi_input_activity_emitter.hpp"
#include "korvanel/engine_worker/playback_session_port.hpp"
#include "korvanel/engine_worker/plugin_musical_context_registry.hpp"
#include "korvanel/engine_worker/recording_ports.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/engine_event/engine_event_sink.hpp"

#include "daw/midi/recorder.hpp"
#include "daw/plugin_api/plugin_transport_request.hpp"
#include "daw/scheduler/midi_command_sink.hpp"

#include <optional>
#include <string_view>

namespace korvanel::engine_worker {

inline constexpr std::string_view kShutdownReachedDispatch =
    "internal error: entered unreachable code: Shutdown is handled before command dispatch";

// What the cycle lends the dispatcher: references into the worker's state.
struct DispatchContext {
    engine_event::EngineEventSink& events;
    PlaybackSessionPort& session;
    daw::midi::Recorder& recorder;
    bool& dirty;
    const CommandSender& own_sender;
    daw::scheduler::MidiCommandSink& midi_out;
    AutoInputSelection& auto_input;
    audio_engine::AudioEngineState& engine;
    MidiInputActivityEmitter& activity;
    MappingRouter& router;
    CaptureRuntimePort& capture;
    PluginMusicalContextRegistry& musical_contexts;
    MixerInputFactoryPort* input_factory;
    RecordingLatencyRegistry* latency_registry;
};

struct DrainOutcome {
    enum class Kind { Continue, Complete, Shutdown, Disconnected };
    Kind kind = Kind::Continue;
    std::optional<CompletionSender> completion; // with Complete
};

DrainOutcome drain_pending_commands(CommandReceiver& receiver, DispatchContext& context);

void apply_transport_command(TransportCommand command, DispatchContext& context);

// The transport command a plug-in's request stands for, beats taken from the
// session's tempo map; none for a position or cycle that is not finite, a
// negative cycle length (-0 is a length of 0) or a cycle shorter than the
// shortest loop the transport takes.
[[nodiscard]] std::optional<TransportCommand> plugin_transport_command(
    const daw::plugin_api::PluginTransportRequest& request, const PlaybackSessionPort& session);

} // namespace korvanel::engine_worker
