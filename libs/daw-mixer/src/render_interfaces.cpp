/*
 * Keeps insert effects in the order they were appended and runs a stereo block through them in
 * place. Bypassed slots are skipped both in processing and in the latency sum, and destroyed slots
 * stay in the list, so slot indices hold.
 */
#include "daw/mixer/render_interfaces.hpp"

#include "daw/audio_graph/render_plan.hpp"

namespace daw::mixer {

std::size_t PluginEffectChainProcessor::append(std::unique_ptr<InsertEffect> effect) {
    // Read before the effect is moved, and stored: the latency sums use this copy.
    const std::uint32_t latency = effect->latency_samples();
    slots_.push_back(Slot{std::move(effect), latency, false, false});
    return slots_.size() - 1;
}

bool PluginEffectChainProcessor::set_bypassed(std::size_t slot, bool bypassed) noexcept {
    if (slot >= slots_.size()) return false;
    slots_[slot].bypassed = bypassed;
    return true;
}

std::uint32_t PluginEffectChainProcessor::total_latency_samples() const noexcept {
    std::uint32_t total = 0;
    for (const Slot& slot : slots_) {
        // Saturates at the maximum instead of wrapping. Latencies of 64, 128 bypassed and 32 give
        // 96.
        if (!slot.bypassed) total = audio_graph::saturating_add(total, slot.latency);
    }
    return total;
}

std::vector<std::pair<std::uint32_t, bool>> PluginEffectChainProcessor::latency_slots() const {
    std::vector<std::pair<std::uint32_t, bool>> out;
    out.reserve(slots_.size());
    for (const Slot& slot : slots_) out.emplace_back(slot.latency, slot.bypassed);
    return out;
}

void PluginEffectChainProcessor::destroy_all() {
    for (Slot& slot : slots_) {
        if (slot.destroyed) continue;
        if (slot.effect) {
            slot.effect->destroy();
            ++destroy_calls_;
        }
        slot.destroyed = true;
    }
}

void PluginEffectChainProcessor::process_in_place_with_context(const ProcessContext& context,
                                                               std::span<float> block) noexcept {
    // The block must hold two samples per frame, 512 for 256 frames; a mismatch leaves it
    // unprocessed.
    if (block.empty() || slots_.empty() || block.size() > max_samples_ ||
        block.size() != std::size_t{context.frames} * 2) {
        return;
    }
    for (Slot& slot : slots_) {
        if (!slot.bypassed && slot.effect) slot.effect->process(context, block);
    }
}

std::unique_ptr<PluginEffectChainProcessor> new_plugin_effect_chain(std::uint32_t max_frames) {
    return std::make_unique<PluginEffectChainProcessor>(max_frames);
}

} // namespace daw::mixer
