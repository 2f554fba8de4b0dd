/*
 * Collects parameter changes as one flag and one sample offset per parameter, and hands them to
 * the plug-in's change lists when drained. Marking carries no value: the drain reads the current
 * one from the store at the same index, so the store has to be written before the mark.
 */
#include "daw/plugin_vst3/pending_param_changes.hpp"

#include <algorithm>

namespace daw::plugin_vst3 {

PendingParamChanges::PendingParamChanges(std::span<const abi::ParamID> ids)
    : count_(ids.size()), entries_(std::make_unique<Entry[]>(ids.size())) {
    for (std::size_t i = 0; i < count_; ++i) entries_[i].id = ids[i];
}

// A repeated mark replaces the offset: marks at 10 and then 40 drain as one change at 40.
void PendingParamChanges::mark(std::size_t index, std::int32_t sample_offset) noexcept {
    if (index >= count_) return;
    Entry& entry = entries_[index];
    entry.sample_offset.store(sample_offset, std::memory_order_relaxed);
    // Publishes the offset to the drain that sees the flag.
    entry.dirty.store(1, std::memory_order_release);
}

void PendingParamChanges::mark_all() noexcept {
    for (std::size_t i = 0; i < count_; ++i) mark(i, 0);
}

PendingDrainResult PendingParamChanges::drain_into(HostParameterChanges& changes,
                                                   const plugin_api::PluginParamStore& store,
                                                   Offsets offsets) noexcept {
    PendingDrainResult result;
    for (std::size_t i = 0; i < count_; ++i) {
        Entry& entry = entries_[i];
        // A plain load first keeps clean entries free of locked instructions;
        // a flag set after it is taken by the next drain.
        if (entry.dirty.load(std::memory_order_relaxed) == 0) continue;
        // Clears the flag before the value is read, so a change marked later raises it again for
        // the next drain.
        if (entry.dirty.exchange(0, std::memory_order_acq_rel) == 0 || entry.id == abi::kNoParamId) continue;
        const std::int32_t offset =
            offsets == Offsets::Zero ? 0 : std::max(entry.sample_offset.load(std::memory_order_relaxed), 0);
        const double value = store.get_or_zero(i);
        if (!result.pool_exhausted && changes.try_add(entry.id, offset, value)) {
            ++result.drained;
        } else {
            // After one failed add the scan still clears the remaining flags, and pool_exhausted
            // reports that changes were left out.
            result.pool_exhausted = true;
        }
    }
    return result;
}

void PendingParamChanges::move_to_block_start() noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        Entry& entry = entries_[i];
        if (entry.dirty.load(std::memory_order_relaxed) != 0) entry.sample_offset.store(0, std::memory_order_relaxed);
    }
}

} // namespace daw::plugin_vst3
