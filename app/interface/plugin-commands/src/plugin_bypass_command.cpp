/*
 * Switches the bypass of one plug-in and brings the records kept beside the engine into line with
 * it. Under the runtime operation lock the instance id becomes a control target, and one command
 * for that target goes to the engine. Only after that send succeeds are the latency registry, the
 * delay compensation and the panic monitor touched, so a refusal leaves all three as they were.
 */
#include "korvanel/plugin_commands/plugin_bypass_command.hpp"

#include "korvanel/plugin_commands/running_engine.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"
#include "korvanel/plugin_runtime/plugin_target.hpp"

#include "daw/core/plugin_slot_kind.hpp"
#include "daw/core/stable_hash.hpp"

namespace korvanel::ui::plugin_commands {

namespace {

using daw::core::AudioSourceId;
using daw::core::PluginSlotKind;
using daw::plugin_host::PluginControlTarget;

PluginSlotKind slot_kind_of(const PluginControlTarget& target) {
    switch (target.kind) {
    case PluginControlTarget::SlotKind::MidiProcessor: return PluginSlotKind::midi_processor(target.index);
    case PluginControlTarget::SlotKind::Effect: return PluginSlotKind::effect(target.index);
    case PluginControlTarget::SlotKind::Instrument: break;
    }
    return PluginSlotKind::instrument();
}

// The effect at `slot` of the owner's insert chain, if the chain is that long.
std::optional<AudioSourceId> effect_at(const plugin_runtime::PluginInstanceMap& map, AudioSourceId owner,
                                       std::uint8_t slot) {
    const auto chains = map.effect_chains();
    const auto list = chains->find(owner);
    // A chain of two effects has slots 0 and 1, so slot 2 meets `2 <= 2` and yields nothing, as
    // does an owner without a chain record.
    if (list == chains->end() || list->second.size() <= slot) return std::nullopt;
    return list->second[slot];
}

} // namespace

std::expected<void, std::string> plugin_instance_set_bypass(const PluginBypassServices& services,
                                                            const std::string& instance_id,
                                                            std::optional<std::uint8_t> slot_index, bool bypassed) {
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(services.engine_state.lifecycle_lock(),
                                                                         services.instance_map, services.main_thread);
    const AudioSourceId source{daw::core::stable_hash_u64(instance_id)};
    if (auto running = require_running_engine(services.engine_state); !running) return running;

    // With a slot index, the instance id names the owner of the chain and the index picks the
    // effect in it. Without one, the id is looked up as a plug-in of its own, and stays an
    // instrument target when the lookup finds nothing.
    PluginControlTarget target{source, PluginControlTarget::SlotKind::Instrument, 0};
    if (slot_index) {
        target = {source, PluginControlTarget::SlotKind::Effect, *slot_index};
    } else if (auto found = plugin_runtime::resolve_plugin_target(services.instance_map, source, instance_id)) {
        target = *found;
    }
    if (auto sent = audio_engine::send_whole(
            services.engine_state,
            daw::engine::MasterCommand::SetPluginBypassed{bypassed, slot_kind_of(target), target.source_id},
            services.retry_pause);
        !sent) {
        return sent;
    }

    // With a slot index `source` is the chain's owner, so the latency entry to mark is that of the
    // effect sitting in the slot.
    const std::optional<AudioSourceId> bypassed_source =
        slot_index ? effect_at(services.instance_map, source, *slot_index) : std::optional<AudioSourceId>(source);
    if (bypassed_source) services.latency_registry.set_bypassed(*bypassed_source, bypassed);
    // Comes after the registry update, because the compensation is synced from that registry.
    plugin_runtime::sync_delay_compensation(services.delay_compensation, services.instance_map, services.latency_registry);
    if (!bypassed) services.panic_monitor.reset(instance_id);
    return {};
}

} // namespace korvanel::ui::plugin_commands
