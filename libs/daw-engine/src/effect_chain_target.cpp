/*
 * Finds the effect chain that an id stands for: the master, a return or folder bus, an instrument
 * node or another source. Bus ids count down from `kMasterBusId`, so one subtraction settles them
 * before any source is looked up.
 */
#include "daw/engine/effect_chain_target.hpp"

#include <algorithm>

#include "daw/mixer/mixer_limits.hpp"

namespace daw::engine {

// Gives null both for an unknown id and for a source that is not an instrument node.
plugin_host::PluginInstrumentNode* downcast_plugin_node_mut(mixer::Mixer& mixer, core::AudioSourceId id) noexcept {
    audio_api::AudioSource* source = mixer.get_source_mut(id);
    if (source == nullptr) return nullptr;
    return dynamic_cast<plugin_host::PluginInstrumentNode*>(source->as_any_mut());
}

plugin_host::PluginInstrumentNode* listed_plugin_node_mut(mixer::Mixer& mixer,
                                                          std::span<const core::AudioSourceId> nodes,
                                                          core::AudioSourceId id) noexcept {
    if (std::find(nodes.begin(), nodes.end(), id) == nodes.end()) return nullptr;
    return downcast_plugin_node_mut(mixer, id);
}

plugin_api::PluginEffectChainProcessor* resolve_effect_chain_target_mut(mixer::Mixer& mixer,
                                                                        std::span<const core::AudioSourceId> nodes,
                                                                        core::AudioSourceId id) noexcept {
    if (id.value == kMasterBusId) return &mixer.master_chain();
    // A distance of 1 is return 0 and 17 is folder 0. The subtraction is unsigned, so an id above
    // the master wraps to a huge distance and matches neither range.
    const std::uint64_t below_master = kMasterBusId - id.value; // 1 + i for returns, 17 + i for folders
    if (below_master >= 1 && below_master < 1 + mixer::kReturnBusCount) {
        return &mixer.return_chain(static_cast<std::size_t>(below_master - 1));
    }
    if (below_master >= 17 && below_master < 17 + mixer::kFolderBusCount) {
        return &mixer.folder_chain(static_cast<std::size_t>(below_master - 17));
    }
    // A listed id that turns out not to be an instrument node ends in null and does not fall
    // through to the source chains.
    if (std::find(nodes.begin(), nodes.end(), id) != nodes.end()) {
        plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(mixer, id);
        return node != nullptr ? &node->effect_chain() : nullptr;
    }
    return mixer.source_chain_mut(id);
}

} // namespace daw::engine
