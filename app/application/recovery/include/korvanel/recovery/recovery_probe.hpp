#pragma once
// Trying one plug-in slot of a recovered project: instantiate, activate, restore
// the saved Base64 state, destroy. No instance outlives the probe. A slot that
// cannot be instantiated or activated is broken; one whose state cannot be
// restored has its two state fields cleared (state lost). Plug-in failures are
// outcomes, never errors. Command threads; the host moves calls to the main
// thread where a format needs it.

#include "korvanel/recovery/make_broken_plugin_ref.hpp"

#include "korvanel/project/track_plugin.hpp"

#include "daw/plugin_api/plugin_host.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvanel::recovery {

enum class ProbeOutcome : std::uint8_t { Healthy, Broken, StateLost };

struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::Healthy;
    std::optional<BrokenPluginRef> ref{}; // for broken and state-lost slots
};

struct ProbeSettings {
    std::uint32_t sample_rate = 48000;
    std::uint32_t block_size = 512;
};

[[nodiscard]] ProbeResult probe_plugin_for_recovery(daw::plugin_api::PluginHost& host, ProbeSettings settings,
                                                    std::string_view owner_id, std::string_view slot_label,
                                                    project::TrackPlugin& slot);

// Probes every slot of an insert chain ("{prefix}-{position}"), bypasses the
// broken ones, appends the references and tells whether any slot was broken.
bool recover_effect_chain(daw::plugin_api::PluginHost& host, ProbeSettings settings, std::string_view owner_id,
                          std::string_view chain_prefix, std::vector<project::TrackPlugin>& slots,
                          std::vector<BrokenPluginRef>& broken);

} // namespace korvanel::recovery
