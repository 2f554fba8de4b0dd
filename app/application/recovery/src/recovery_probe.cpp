/*
 * Tries saved plug-ins one at a time: instantiate, activate, restore the saved state, then destroy
 * the instance again. The outcome is Broken when the plug-in cannot be created or activated,
 * StateLost when it runs but refuses its state, and Healthy otherwise. The chain function runs
 * this over a list of slots, bypasses the broken ones and collects the failure records. Slots are
 * changed in place, so the project being recovered carries the result.
 */
#include "korvanel/recovery/recovery_probe.hpp"

#include "daw/core/base64.hpp"

namespace korvanel::recovery {
namespace {

using daw::plugin_api::PluginErrorKind;

// Two error kinds share ClassIdMismatch, and kinds without a counterpart become Other. The
// recovery session reads NotFound to decide about muting, so that case must stay distinct.
BrokenPluginFailureKind failure_kind_of(PluginErrorKind kind) {
    switch (kind) {
    case PluginErrorKind::NotFound: return BrokenPluginFailureKind::NotFound;
    case PluginErrorKind::FactoryFailed: return BrokenPluginFailureKind::FactoryFailed;
    case PluginErrorKind::InvalidIdentifier:
    case PluginErrorKind::ClassIdMismatch: return BrokenPluginFailureKind::ClassIdMismatch;
    case PluginErrorKind::ActivateFailed: return BrokenPluginFailureKind::ActivateFailed;
    default: return BrokenPluginFailureKind::Other;
    }
}

std::string prefixed(std::string_view prefix, const std::string& detail) {
    std::string text(prefix);
    text += detail;
    return text;
}

// The saved state handed back to the instance, or the text of why it could not be.
std::optional<std::string> restore_state(daw::plugin_api::PluginInstance& instance, const project::TrackPlugin& slot) {
    // Both chunks are decoded before the instance is touched, so invalid Base64 in either one
    // leaves the plug-in without a half-restored state.
    std::optional<std::vector<std::uint8_t>> component;
    std::optional<std::vector<std::uint8_t>> controller;
    if (slot.state_base64) {
        auto decoded = daw::core::base64_decode(*slot.state_base64);
        if (!decoded) return prefixed("plugin state chunk is invalid base64: ", decoded.error());
        component = std::move(*decoded);
    }
    if (slot.controller_state_base64) {
        auto decoded = daw::core::base64_decode(*slot.controller_state_base64);
        if (!decoded) return prefixed("plugin controller state chunk is invalid base64: ", decoded.error());
        controller = std::move(*decoded);
    }
    // Starts out as success, so a slot with no saved state passes the check below without any call
    // to the instance.
    std::expected<void, daw::plugin_api::PluginError> restored;
    if (component) {
        restored = instance.set_state_bundle({std::move(*component), std::move(controller)});
    } else if (controller) {
        // Reached only when a controller chunk was saved without a component chunk.
        restored = instance.set_controller_state(*controller);
    }
    if (!restored) return prefixed("plugin state bundle restore failed: ", restored.error().display());
    return std::nullopt;
}

} // namespace

ProbeResult probe_plugin_for_recovery(daw::plugin_api::PluginHost& host, ProbeSettings settings,
                                      std::string_view owner_id, std::string_view slot_label,
                                      project::TrackPlugin& slot) {
    auto instance = host.instantiate(slot.identifier);
    if (!instance) {
        return {ProbeOutcome::Broken, make_broken_plugin_ref(owner_id, slot_label, slot, failure_kind_of(instance.error().kind),
                                                             instance.error().display())};
    }
    // State is restored only after activation has succeeded, using the sample rate and block size
    // the caller took for the whole session.
    if (auto activated = (*instance)->activate(settings.sample_rate, settings.block_size); !activated) {
        (void)(*instance)->destroy();
        return {ProbeOutcome::Broken, make_broken_plugin_ref(owner_id, slot_label, slot, BrokenPluginFailureKind::ActivateFailed,
                                                             activated.error().display())};
    }
    if (auto failure = restore_state(**instance, slot)) {
        // Both chunks are dropped even if only one failed, so the project does not carry the
        // refused state further. The slot itself stays and is not bypassed.
        slot.state_base64.reset();
        slot.controller_state_base64.reset();
        (void)(*instance)->destroy();
        return {ProbeOutcome::StateLost,
                make_broken_plugin_ref(owner_id, slot_label, slot, BrokenPluginFailureKind::Other, std::move(*failure))};
    }
    (void)(*instance)->destroy();
    // No record goes with a healthy result; the other outcomes do carry one, and the session code
    // relies on that for Broken.
    return {ProbeOutcome::Healthy, std::nullopt};
}

// Returns true only if a plug-in is Broken, which callers take as the sign to mute the owner. A
// lost state is reported in `broken` but does not count.
bool recover_effect_chain(daw::plugin_api::PluginHost& host, ProbeSettings settings, std::string_view owner_id,
                          std::string_view chain_prefix, std::vector<project::TrackPlugin>& slots,
                          std::vector<BrokenPluginRef>& broken) {
    bool any_broken = false;
    for (std::size_t position = 0; position < slots.size(); ++position) {
        // Positions start at zero, so the first slot of a chain with prefix "fx" is labelled
        // "fx-0".
        std::string label(chain_prefix);
        label += '-';
        label += std::to_string(position);
        auto result = probe_plugin_for_recovery(host, settings, owner_id, label, slots[position]);
        if (result.outcome == ProbeOutcome::Broken) {
            slots[position].bypassed = true;
            any_broken = true;
        }
        if (result.ref) broken.push_back(std::move(*result.ref));
    }
    return any_broken;
}

} // namespace korvanel::recovery
