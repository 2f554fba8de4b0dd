#pragma once
// The schedulers of the playback session and what its operations leave for
// the engine worker to apply: transport intents for the audio thread, commands
// for the MIDI output worker, the panic and dispatch
// requests and a process timeline to publish; and the blocks and values the
// audio engine's full command ring refused, which stay until they are sent.
// Engine worker thread only; the worker takes the pending parts out after each
// batch of commands and after each playback tick, leaving them empty.

#include "korvanel/playback/dispatch_backlog.hpp"
#include "korvanel/playback/instrument_playback_runtime.hpp"
#include "korvanel/playback/playback_audio_intent.hpp"
#include "korvanel/playback_compiler/compile_cache.hpp"

#include "daw/scheduler/automation_scheduler.hpp"
#include "daw/scheduler/midi_command_sink.hpp"
#include "daw/scheduler/midi_sequencer.hpp"
#include "daw/scheduler/schedule_contract.hpp"
#include "daw/transport/process_timeline.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace korvanel::playback {

struct PlaybackRuntimeIntents {
    bool plugin_panic_requested = false;
    bool instrument_midi_dispatch_requested = false;
};

inline constexpr std::size_t kAutomationScratchEvents = 4096;

struct PlaybackRuntimeState {
    // What the last compile left for the next to reuse.
    CompileCache compile_cache;
    daw::scheduler::midi_scheduler::Sequencer sequencer; // hardware MIDI
    InstrumentPlaybackRuntime instrument_runtime;
    daw::scheduler::AutomationScheduler automation_scheduler;
    // The bounded output of one automation schedule, reserved once.
    daw::scheduler::ScheduledEventBuffer<daw::scheduler::CompiledAutomationEvent> automation_scratch{
        kAutomationScratchEvents};
    std::vector<PlaybackAudioIntent> audio_intents;
    std::vector<daw::scheduler::MidiCommand> midi_commands;
    PlaybackRuntimeIntents intents;
    std::shared_ptr<const daw::transport::ProcessTimeline> pending_process_timeline;
    DispatchBacklog dispatch_backlog;
    // Where the instrument MIDI and automation sent to the engine end: the next
    // dispatch continues there. Every repositioning of the schedulers moves it
    // to the new position; none until the first, and for a new engine.
    std::optional<std::uint64_t> dispatched_until; // a schedule position
    // The schedule position less the timeline sample where the dispatch
    // ended: the loop passes it ran on into since the last jump.
    std::uint64_t dispatch_shift = 0;
    // The next dispatch goes with a transport jump to `dispatched_until`.
    bool dispatch_at_jump = false;
};

} // namespace korvanel::playback
