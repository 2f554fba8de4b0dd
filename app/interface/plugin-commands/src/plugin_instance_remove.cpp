/*
 * Removes a plug-in instance, and for an instrument the sources that go with it. What can refuse
 * comes first: the removal plan, the window retirement and the send to the engine. The send is the
 * turning point. Before it each step can be undone, and after it the windows, ARA bridges,
 * instance map, registries and track input state are cleaned up in turn, with failures gathered as
 * warnings while the call still succeeds. The plan made at the start steers both halves, so the
 * operation lock is held throughout.
 */
#include "korvanel/plugin_commands/plugin_instance_remove.hpp"

#include "message_text.hpp"

#include "korvanel/audio_commands/track_input_commands.hpp"
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"
#include "korvanel/plugin_runtime/instance_ids_for_sources.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "daw/core/overloaded.hpp"
#include "daw/core/stable_hash.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace korvanel::ui::plugin_commands {

namespace {

using daw::core::AudioSourceId;
using daw::core::PluginSlotKind;
using daw::engine::MasterCommand;
using plugin_runtime::PluginRemovalPlan;

// Decides how far the cleanup reaches: an instrument plan lists the sources that go with it, while
// a chain slot takes only itself away.
std::vector<AudioSourceId> affected_sources(const PluginRemovalPlan& plan, AudioSourceId source) {
    if (const auto* instrument = std::get_if<PluginRemovalPlan::Instrument>(&plan.value)) return instrument->sources;
    return {source};
}

// The one command that takes the instance off the audio thread: its slot, or
// for an instrument its node (its chains go with it).
MasterCommand removal_command(const PluginRemovalPlan& plan, AudioSourceId source) {
    return std::visit(daw::core::Overloaded{
                          [&](const PluginRemovalPlan::Instrument&) { return MasterCommand{MasterCommand::RemoveSource{source}}; },
                          [](const PluginRemovalPlan::EffectSlot& slot) {
                              // A slot is named by owner and position, not by id. The position
                              // comes from the plan, so no reorder may slip in between the plan
                              // and the send; the caller's operation lock, which the reorder
                              // command takes too, sees to that.
                              return MasterCommand{MasterCommand::RemovePluginSlot{PluginSlotKind::effect(slot.slot), slot.owner}};
                          },
                          [](const PluginRemovalPlan::MidiProcessorSlot& slot) {
                              return MasterCommand{
                                  MasterCommand::RemovePluginSlot{PluginSlotKind::midi_processor(slot.slot), slot.owner}};
                          },
                      },
                      plan.value);
}

// A slot plan's records: the instance leaves its owner's chain (the chain
// record stays, empty or not) and the entries.
void forget_slot(plugin_runtime::PluginInstanceMap& map, AudioSourceId owner, AudioSourceId source, bool effect) {
    auto entries = map.entries();
    {
        auto chains = effect ? map.effect_chains() : map.midi_processor_chains();
        // Later entries move down to close the gap: taking b out of {a, b, c} leaves {a, c}. An
        // owner without a record is passed over, where operator[] would have added an empty one.
        if (const auto list = chains->find(owner); list != chains->end()) std::erase(list->second, source);
    }
    entries->erase(source);
}

} // namespace

std::expected<void, std::string> plugin_instance_remove(const PluginInstanceRemoveServices& services,
                                                        const std::string& instance_id) {
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(
        services.engine_state.lifecycle_lock(), services.instance_map, *services.windows.main_thread());
    const AudioSourceId source{daw::core::stable_hash_u64(instance_id)};
    auto plan = services.instance_map.removal_plan(source);
    if (!plan) return std::unexpected(std::move(plan.error()));
    const std::vector<AudioSourceId> affected = affected_sources(*plan, source);
    // Gathered while the registries still hold the entries; the deregistration near the end works
    // from this list, after the windows have gone.
    const std::vector<plugin_runtime::SourceInstanceId> labels = plugin_runtime::instance_ids_for_sources(
        affected, services.window_registry, services.param_registry, plugin_runtime::RemovedInstance{source, instance_id});

    // Prepared before the send, so a window that cannot be retired stops the removal while the
    // engine still has the instance.
    auto retirement = plugin_window::prepare_source_retirement(services.window_registry, services.windows, affected);
    if (!retirement) return std::unexpected(retirement.error().display());
    // Closed before the engine is told to drop the sources. The returned gates are the ones to
    // reopen if the send fails, which puts the bridges back as they were.
    const std::vector<ara_bridge_registry::DisabledAraTransportGate> gates = services.ara_registry.disable_sources(affected);
    if (auto sent = audio_engine::send_whole(services.engine_state, removal_command(*plan, source), services.retry_pause);
        !sent) {
        ara_bridge_registry::reopen_ara_gates(gates);
        return sent; // the batch, dropped uncommitted, clears its marks
    }

    // The audio thread drops the instance on its next block: from here on
    // everything runs, and problems are only reported.
    std::vector<std::string> warnings;
    if (auto committed = plugin_window::PluginWindowRetirement::commit_on_main_thread(
            std::move(*retirement), services.windows, services.window_registry);
        !committed) {
        warnings.push_back(committed.error().display());
    }
    ara_bridge_registry::forget_ara_bridges(
        services.ara_registry, affected,
        [&](AudioSourceId bridged) {
            (void)services.engine_worker.send(engine_worker::Command::UnregisterPluginMusicalContext{bridged.value});
        },
        services.emit);
    // Cleans the map and picks the track in one visit. Only an instrument yields a track id;
    // removing a slot leaves the track with its instrument, so its input state must stay.
    const std::optional<std::string> owning_track = std::visit(
        daw::core::Overloaded{
            [&](const PluginRemovalPlan::Instrument& instrument) {
                (void)services.instance_map.remove_instrument_owner(source);
                return instrument.track_id;
            },
            [&](const PluginRemovalPlan::EffectSlot& slot) {
                forget_slot(services.instance_map, slot.owner, source, true);
                return std::optional<std::string>{};
            },
            [&](const PluginRemovalPlan::MidiProcessorSlot& slot) {
                forget_slot(services.instance_map, slot.owner, source, false);
                return std::optional<std::string>{};
            },
        },
        plan->value);
    // Has to come before the compensation sync below, which reads the latency registry and would
    // otherwise still count the removed sources.
    plugin_runtime::deregister_plugin_sources(labels, services.param_registry, services.panic_monitor,
                                              services.latency_registry);
    if (owning_track) {
        if (auto forgotten = audio_commands::forget_track_input_control_state(
                *services.engine_state.last_input_per_track(), services.input_factory, *owning_track);
            !forgotten) {
            warnings.push_back(std::move(forgotten.error()));
        }
    }
    plugin_runtime::sync_delay_compensation(services.engine_worker, services.instance_map, services.latency_registry);
    // Printed at the end and not returned: the instance is gone by now, and an error would suggest
    // that it is still there.
    for (const std::string& warning : warnings) {
        std::fputs(message_text("[plugin] post-remove cleanup warning: ", warning, "\n").c_str(), stderr);
    }
    return {};
}

} // namespace korvanel::ui::plugin_commands
