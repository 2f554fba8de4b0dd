/*
 * Adds up the delay of effect chains and derives how long a source must wait to line up with the
 * slowest path.
 */
#include "daw/audio_graph/render_plan.hpp"

namespace daw::audio_graph {

std::uint32_t EffectChainPlan::latency_samples() const noexcept {
    std::uint32_t total = 0;
    for (const EffectSlotPlan& slot : slots) {
        if (!slot.bypassed) total = saturating_add(total, slot.latency_samples);
    }
    return total;
}

// Bypassed slots count here too, so switching a bypass leaves this sum as it was.
std::uint32_t EffectChainPlan::held_latency_samples() const noexcept {
    std::uint32_t total = 0;
    for (const EffectSlotPlan& slot : slots) total = saturating_add(total, slot.latency_samples);
    return total;
}

CompiledMixerGraph CompiledMixerGraph::empty(std::size_t return_count) {
    CompiledMixerGraph plan;
    plan.return_latency_samples.assign(return_count, 0);
    return plan;
}

std::uint32_t CompiledMixerGraph::compensation_for(AudioSourceId source) const noexcept {
    std::uint32_t path = 0;
    if (auto it = source_latency_samples.find(source); it != source_latency_samples.end()) path = it->second;
    if (auto it = folder_latency_samples.find(source); it != folder_latency_samples.end()) {
        path = saturating_add(path, it->second);
    }
    // With a maximum of 300, a source of 100 in folders of 50 waits 150; an id found in neither
    // map waits the full 300.
    return max_latency_samples > path ? max_latency_samples - path : 0;
}

} // namespace daw::audio_graph
