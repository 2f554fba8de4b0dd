/*
 * Puts the plug-ins of one effect or MIDI processor chain into a new order. The track and chain
 * kind select an owner and a table, the ids sent are hashed to sources, and permutation_of turns
 * them into old positions, refusing a list that is not a rearrangement of the recorded chain. The
 * engine gets those positions; the map gets the new list of sources, and only after the engine has
 * accepted the command, so both keep the same order. The operation lock covers the whole exchange.
 */
#include "korvanel/plugin_commands/plugin_instance_reorder.hpp"

#include "message_text.hpp"

#include "korvanel/plugin_commands/running_engine.hpp"
#include "korvanel/plugin_runtime/bus_owner.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"

#include "daw/core/stable_hash.hpp"

#include <cstdint>
#include <utility>

namespace korvanel::ui::plugin_commands {

namespace {

using daw::core::AudioSourceId;
using Chains = plugin_runtime::PluginInstanceMap::Chains;

// `owner` is the key into the table that `effect_chain` selects. The same pair goes into the
// engine command, so map and engine address one chain.
struct ChainChoice {
    bool effect_chain = true;
    AudioSourceId owner;
};

std::expected<ChainChoice, std::string> choose_chain(const PluginInstanceReorderServices& services,
                                                     const std::string& track_id,
                                                     const std::optional<std::string>& chain_kind) {
    // A missing kind means the effect chain, and "insert" and "audioEffect" are two words for it.
    // `effects` can therefore be false only when a kind was sent, which makes the dereferences
    // below valid.
    const bool effects = !chain_kind || *chain_kind == "insert" || *chain_kind == "audioEffect";
    if (!effects && *chain_kind != "midiProcessor") {
        return std::unexpected(message_text("unknown plugin chain kind: ", *chain_kind));
    }
    // MIDI processors hang on an instrument alone, so neither a bus nor a track's effect owner is
    // tried.
    if (!effects) {
        const auto instrument = services.instance_map.instrument_for_track(track_id);
        if (!instrument) {
            return std::unexpected(
                message_text("cannot reorder MIDI processors for track ", track_id, ": no instrument is registered"));
        }
        return ChainChoice{false, *instrument};
    }
    // The same order of lookup as insert_owner uses on creation. Were they to differ, a reorder
    // could look at another chain than the one the insert went into.
    std::optional<AudioSourceId> owner = plugin_runtime::resolve_bus_owner(track_id);
    if (!owner) owner = services.instance_map.instrument_for_track(track_id);
    if (!owner) owner = services.engine_state.track_effect_owner_for_track(track_id);
    if (!owner) {
        return std::unexpected(message_text("cannot reorder effects for track ", track_id,
                                            ": no instrument or registered audio source owner"));
    }
    return ChainChoice{true, *owner};
}

std::vector<AudioSourceId> copy_chain(const Chains& chains, AudioSourceId owner) {
    const auto list = chains.find(owner);
    // An owner without a record counts as an empty chain: an empty list of ids then succeeds
    // without a change, and a longer one is refused for its length.
    return list == chains.end() ? std::vector<AudioSourceId>{} : list->second;
}

// Old positions, one per new position; refusals name the instance ids sent.
std::expected<std::vector<std::uint8_t>, std::string> permutation_of(const std::vector<AudioSourceId>& chain,
                                                                     const std::vector<AudioSourceId>& wanted,
                                                                     const std::vector<std::string>& instance_ids) {
    // Equal length, every id found and no position used twice together make the result a full
    // permutation, so no plug-in can be lost or doubled.
    if (wanted.size() != chain.size()) {
        return std::unexpected("reorder length mismatch: chain=" + std::to_string(chain.size()) +
                               " new=" + std::to_string(wanted.size()));
    }
    std::vector<bool> taken(chain.size(), false);
    std::vector<std::uint8_t> order;
    order.reserve(wanted.size());
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        const AudioSourceId source = wanted[index];
        // Finds where the wanted source sits now. For chain {a, b, c} and wanted {c, a, b} the
        // positions found are 2, 0 and 1, so the order is {2, 0, 1}: new slot 0 takes what was in
        // slot 2.
        std::size_t position = 0;
        while (position < chain.size() && chain[position] != source) ++position;
        if (position == chain.size()) {
            return std::unexpected(message_text("reorder: instance ", instance_ids[index], " is not in this chain"));
        }
        // With chain {a, b, c} and wanted {a, a, b} the lengths agree, but the second a finds
        // position 0 already taken.
        if (taken[position]) {
            return std::unexpected(message_text("reorder: instance ", instance_ids[index], " is named twice"));
        }
        taken[position] = true;
        // The order is sent as bytes, so 255 is the last position that fits; 256 would wrap to 0
        // in the cast and name the wrong slot.
        if (position > 255) return std::unexpected(std::string("plugin chain index exceeds u8"));
        order.push_back(static_cast<std::uint8_t>(position));
    }
    return order;
}

// True for an empty order as well, so an empty chain needs no command.
bool is_identity(const std::vector<std::uint8_t>& order) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] != i) return false;
    }
    return true;
}

} // namespace

std::expected<void, std::string> plugin_instance_reorder(const PluginInstanceReorderServices& services,
                                                         const std::string& track_id,
                                                         const std::optional<std::string>& chain_kind,
                                                         const std::vector<std::string>& instance_ids) {
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(services.engine_state.lifecycle_lock(),
                                                                         services.instance_map, services.main_thread);
    if (auto running = require_running_engine(services.engine_state); !running) return running;
    const auto choice = choose_chain(services, track_id, chain_kind);
    if (!choice) return std::unexpected(choice.error());

    // Fetches the table anew for each use: the checks and the send work on a copy of the chain,
    // and the table is needed again only for the final write.
    const auto table = [&] {
        return choice->effect_chain ? services.instance_map.effect_chains() : services.instance_map.midi_processor_chains();
    };
    const std::vector<AudioSourceId> chain = copy_chain(*table(), choice->owner);
    std::vector<AudioSourceId> wanted;
    wanted.reserve(instance_ids.size());
    for (const std::string& id : instance_ids) wanted.push_back(AudioSourceId{daw::core::stable_hash_u64(id)});
    auto order = permutation_of(chain, wanted, instance_ids);
    if (!order) return std::unexpected(std::move(order.error()));
    // Nothing would move, so neither the engine nor the map is touched.
    if (is_identity(*order)) return {};

    if (auto sent = audio_engine::send_whole(
            services.engine_state,
            daw::engine::MasterCommand::ReorderPluginSlots{choice->effect_chain, choice->owner, std::move(*order)},
            services.retry_pause);
        !sent) {
        // The map still holds the old order here, which is also the order the engine keeps when it
        // did not get the command.
        return sent;
    }
    (*table())[choice->owner] = std::move(wanted);
    return {};
}

} // namespace korvanel::ui::plugin_commands
