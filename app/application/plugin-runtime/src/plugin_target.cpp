/*
 * Finds the owner, slot kind and index by which a registered plug-in is addressed, and checks that
 * a source still stands for the plug-in a caller expects. The lookup starts at the map's entries;
 * the kind stored there decides whether a chain has to be searched for the index. Failures come
 * back as messages, and neither lookup changes the map.
 */
#include "korvanel/plugin_runtime/plugin_target.hpp"

#include "chain_position.hpp"

namespace korvanel::plugin_runtime {
namespace {

using daw::plugin_host::PluginControlTarget;
using SlotKind = PluginControlTarget::SlotKind;

std::string with_id(std::string_view text, std::string_view instance_id) {
    std::string message(text);
    message += instance_id;
    return message;
}

std::expected<PluginControlTarget, std::string> slot_target(const PluginInstanceMap::Chains& chains,
                                                            AudioSourceId owner, AudioSourceId source, SlotKind kind,
                                                            std::string_view instance_id) {
    const bool effect = kind == SlotKind::Effect;
    if (const auto position = chain_position(chains, owner, source)) {
        // The index is checked before it is narrowed to one byte: unchecked, position 256 would
        // turn into slot 0 and address the wrong plug-in.
        if (*position > kMaxSlotIndex) {
            return std::unexpected(effect ? "effect slot index exceeds u8" : "MIDI processor slot index exceeds u8");
        }
        return PluginControlTarget{owner, kind, static_cast<std::uint8_t>(*position)};
    }
    return std::unexpected(with_id(
        effect ? "effect not present in chain for instance " : "MIDI processor not present in chain for instance ",
        instance_id));
}

} // namespace

std::expected<PluginControlTarget, std::string> resolve_plugin_target(const PluginInstanceMap& map,
                                                                      AudioSourceId source,
                                                                      std::string_view instance_id) {
    const auto entries = map.entries();
    const auto entry = entries->find(source);
    if (entry == entries->end()) return std::unexpected(with_id("plugin not registered: ", instance_id));
    const auto& kind = entry->second.value;
    if (const auto* effect = std::get_if<PluginInstanceKind::InsertEffect>(&kind)) {
        // Entries and chains are separate records, so a registered effect can still be absent from
        // its owner's chain; that is an error here, not slot 0.
        return slot_target(*map.effect_chains(), effect->owner, source, SlotKind::Effect, instance_id);
    }
    if (const auto* processor = std::get_if<PluginInstanceKind::MidiProcessor>(&kind)) {
        return slot_target(*map.midi_processor_chains(), processor->owner, source, SlotKind::MidiProcessor,
                           instance_id);
    }
    // Every other kind is addressed by its own source id at slot 0, with no chain involved.
    return PluginControlTarget{source, SlotKind::Instrument, 0};
}

std::expected<void, std::string> validate_plugin_runtime_identifier(const PluginInstanceMap& map, AudioSourceId source,
                                                                    std::string_view instance_id,
                                                                    const PluginIdentifier& expected) {
    const auto entries = map.entries();
    const auto entry = entries->find(source);
    if (entry == entries->end()) return std::unexpected(with_id("plugin not registered: ", instance_id));
    // Being registered is not enough: the same source may by now hold a different plug-in, and
    // state captured from it would be filed under the wrong one.
    if (entry->second.identifier() != expected) {
        return std::unexpected(with_id("plugin runtime definition changed before state capture: ", instance_id));
    }
    return {};
}

} // namespace korvanel::plugin_runtime
