#pragma once
// Hands the events a plug-in added to its output list to the block's MIDI
// output, in the order added, and empties the list. Events the engine has no
// kind for, events out of range, and events the block's output refuses or can
// only store by evicting another are counted in the list's telemetry, never
// silently lost. Processing thread; never allocates.

#include "daw/plugin_api/plugin_process_block.hpp"
#include "daw/plugin_vst3/host_output_event_list.hpp"

namespace daw::plugin_vst3 {

void deliver_midi_output(HostOutputEventList& output, plugin_api::PluginProcessBlock& block) noexcept;

} // namespace daw::plugin_vst3
