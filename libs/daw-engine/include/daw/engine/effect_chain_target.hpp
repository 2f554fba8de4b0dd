#pragma once
// How plug-in commands find what they address: the effect chain of a target id
// (master, return or folder bus, an instrument node's own insert chain, or a
// source's insert chain) and the instrument node registered under an id.
// Audio thread, between blocks; no allocation; none when nothing matches.

#include <cstdint>
#include <span>

#include "daw/core/source_id.hpp"
#include "daw/engine/source_ids.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/plugin_api/plugin_effect_chain.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"

namespace daw::engine {

// The source under `id` when it is an instrument node.
[[nodiscard]] plugin_host::PluginInstrumentNode* downcast_plugin_node_mut(mixer::Mixer& mixer,
                                                                          core::AudioSourceId id) noexcept;

// The node under `id` when `id` is also in the instrument-node list.
[[nodiscard]] plugin_host::PluginInstrumentNode* listed_plugin_node_mut(mixer::Mixer& mixer,
                                                                        std::span<const core::AudioSourceId> nodes,
                                                                        core::AudioSourceId id) noexcept;

[[nodiscard]] plugin_api::PluginEffectChainProcessor* resolve_effect_chain_target_mut(
    mixer::Mixer& mixer, std::span<const core::AudioSourceId> nodes, core::AudioSourceId id) noexcept;

} // namespace daw::engine
