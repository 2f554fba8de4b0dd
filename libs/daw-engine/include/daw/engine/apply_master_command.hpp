#pragma once
// The audio thread's interpreter of one master command, run between blocks:
// it changes the clock's transport fields, the mixer, the instrument nodes and
// their chains, the instrument-node list, the metronome and the MIDI epoch.
// Everything it takes out of the graph is retired through the reclaim backlog,
// never freed here; a metronome comes ready-built with its command, and the
// mixer's structural changes take the reserve installed with it (see
// `Mixer::swap_reserve`). Allocation happens only where a command grows the
// instrument-node list past its reserve of 8 or copies a named plug-in input
// descriptor. Never fails: commands for missing targets change nothing and
// retire what they carried.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "daw/core/source_id.hpp"
#include "daw/engine/audio_source_reclaim_backlog.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/mixer/mixer.hpp"

namespace daw::engine {

class HeldAutomation;

// The audio thread's state a command works on, for one block.
struct RealtimeCommandContext {
    mixer::Mixer& mixer;
    SharedAudioClock& clock;
    std::vector<core::AudioSourceId>& instrument_nodes;
    AudioSourceReclaimBacklog& reclaim;
    std::uint64_t& midi_epoch;
    bool& transport_reset;
    HeldAutomation& held_automation; // dropped by transport jumps and new MIDI epochs
};

// Applies `command` in place. `reserve` is the number of backlog places the
// MIDI-epoch drain must leave free for the commands still allowed this block.
void apply_master_command(RealtimeCommandContext& context, MasterCommand& command, std::size_t reserve) noexcept;

// Applies one change of a ScheduleAutomation command at frame `offset` of the next block.
void apply_automation_change(RealtimeCommandContext& context, MasterCommand::AutomationChange& change,
                             std::uint32_t offset) noexcept;

// Retires the pending MIDI block of every listed instrument node while
// `reserve` backlog places stay free; a block that does not fit stays with its node.
void drain_plugin_pending_blocks(RealtimeCommandContext& context, std::size_t reserve) noexcept;

// Retires the block every listed node has played out; one that does not fit
// goes back to its node for a later block.
void drain_plugin_consumed_blocks(mixer::Mixer& mixer, std::span<const core::AudioSourceId> nodes,
                                  AudioSourceReclaimBacklog& reclaim) noexcept;

} // namespace daw::engine
