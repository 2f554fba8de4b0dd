/*
 * Gives automation targets a total order that does not depend on where they stand in a table. Each
 * target is reduced to a key of plain numbers, and both the pairwise comparison and the ranking of
 * a whole table use that key, so the two agree.
 */
#include "daw/scheduler/automation_event.hpp"

#include <algorithm>
#include <numeric>

namespace daw::scheduler {

namespace {

// The defaulted comparison goes through the members in declaration order, so reordering them
// changes the order of targets.
struct SortKey {
    std::size_t variant;
    std::uint64_t source;
    std::uint32_t slot_rank;
    std::uint32_t parameter_id;
    friend auto operator<=>(const SortKey&, const SortKey&) = default;
};

// MIDI processors 0 to 15 take ranks 1 to 16, which leaves the effects to start at 17.
std::uint32_t slot_rank(core::PluginSlotKind slot) noexcept {
    switch (slot.kind) {
    case core::PluginSlotKind::Kind::Instrument: return 0;
    case core::PluginSlotKind::Kind::MidiProcessor: return 1u + slot.index;
    case core::PluginSlotKind::Kind::Effect: return 17u + slot.index;
    }
    return 0;
}

SortKey key_of(const CompiledAutomationTarget& target) noexcept {
    struct Visitor {
        SortKey operator()(const automation_target::TrackGain& t) const { return {0, t.source.value, 0, 0}; }
        SortKey operator()(const automation_target::TrackPan& t) const { return {1, t.source.value, 0, 0}; }
        SortKey operator()(const automation_target::PluginParameter& t) const {
            return {2, t.source.value, slot_rank(t.slot), t.parameter_id};
        }
    };
    return std::visit(Visitor{}, target);
}

} // namespace

std::weak_ordering compare_automation_targets(const CompiledAutomationTarget& a,
                                              const CompiledAutomationTarget& b) noexcept {
    return key_of(a) <=> key_of(b);
}

std::vector<std::uint32_t> automation_target_ranks(std::span<const CompiledAutomationTarget> targets) {
    std::vector<SortKey> keys(targets.size());
    std::transform(targets.begin(), targets.end(), keys.begin(), key_of);
    std::vector<std::uint32_t> order(targets.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    std::vector<std::uint32_t> ranks(targets.size());
    // Equal targets share the rank of the first of them, and the next rank skips ahead: sorted
    // keys A, B, B, C get 0, 1, 1, 3.
    for (std::size_t i = 0; i < order.size(); ++i) {
        ranks[order[i]] = i > 0 && keys[order[i - 1]] == keys[order[i]] ? ranks[order[i - 1]]
                                                                          : static_cast<std::uint32_t>(i);
    }
    return ranks;
}

} // namespace daw::scheduler
