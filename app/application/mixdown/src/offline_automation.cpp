/*
 * Applies a single automation command to the offline mixer. The command's variant is tested one
 * alternative after another: a plugin parameter first needs a lookup of the plugin instance by
 * slot kind, while gain and pan go straight to the mixer. The sample offset is passed on with the
 * value in every case. An alternative not tested for here changes nothing.
 */
#include "korvanel/mixdown/offline_automation.hpp"

#include "daw/engine/effect_chain_target.hpp"

#include <variant>

namespace korvanel::mixdown {

namespace {

using daw::engine::MasterCommand;
using SlotKind = daw::core::PluginSlotKind::Kind;

// Returns null when the target resolves to no node or chain, and otherwise whatever the node or
// chain gives for the slot, so the caller has to test the result. The slot index counts for MIDI
// processors and effects; an instrument is found by its target alone.
daw::plugin_api::PluginInstance* parameter_target(daw::mixer::Mixer& mixer,
                                                  std::span<const daw::core::AudioSourceId> instruments,
                                                  const MasterCommand::SetPluginParameter& command) noexcept {
    switch (command.slot.kind) {
    case SlotKind::Instrument:
        if (auto* node = daw::engine::listed_plugin_node_mut(mixer, instruments, command.target)) {
            return node->instrument_mut();
        }
        return nullptr;
    case SlotKind::MidiProcessor:
        if (auto* node = daw::engine::listed_plugin_node_mut(mixer, instruments, command.target)) {
            return node->midi_processor_mut(command.slot.index);
        }
        return nullptr;
    case SlotKind::Effect:
        if (auto* chain = daw::engine::resolve_effect_chain_target_mut(mixer, instruments, command.target)) {
            return chain->slot_instance_mut(command.slot.index);
        }
        return nullptr;
    }
    return nullptr;
}

} // namespace

void apply_automation_command(daw::mixer::Mixer& mixer, std::span<const daw::core::AudioSourceId> instrument_sources,
                              const MasterCommand& command) noexcept {
    if (const auto* m = std::get_if<MasterCommand::SetPluginParameter>(&command.value)) {
        // A parameter change whose plugin cannot be found is dropped, as there is no result to
        // report it through.
        if (auto* instance = parameter_target(mixer, instrument_sources, *m)) {
            instance->set_parameter_normalized_at(m->parameter_id, m->sample_offset, m->normalized_value);
        }
    } else if (const auto* gain = std::get_if<MasterCommand::SetTrackGainDbAt>(&command.value)) {
        mixer.set_track_gain_db_at(gain->id, gain->sample_offset, gain->gain_db);
    } else if (const auto* pan = std::get_if<MasterCommand::SetTrackPanAt>(&command.value)) {
        mixer.set_track_pan_at(pan->id, pan->sample_offset, pan->pan);
    } else if (const auto* owner_gain = std::get_if<MasterCommand::SetTrackOwnerGainDbAt>(&command.value)) {
        mixer.set_track_owner_gain_db_at(owner_gain->track_id, owner_gain->sample_offset, owner_gain->gain_db);
    } else if (const auto* owner_pan = std::get_if<MasterCommand::SetTrackOwnerPanAt>(&command.value)) {
        mixer.set_track_owner_pan_at(owner_pan->track_id, owner_pan->sample_offset, owner_pan->pan);
    }
}

} // namespace korvanel::mixdown
