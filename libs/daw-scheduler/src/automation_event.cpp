#include "daw/scheduler/automation_event.hpp"

namespace daw::scheduler {

namespace {

struct SortKey {
    std::uint64_t sample;
    std::size_t variant;
    std::uint64_t source;
    std::uint32_t slot_rank;
    std::uint32_t parameter_id;
    friend auto operator<=>(const SortKey&, const SortKey&) = default;
};

std::uint32_t slot_rank(core::PluginSlotKind slot) noexcept {
    switch (slot.kind) {
    case core::PluginSlotKind::Kind::Instrument: return 0;
    case core::PluginSlotKind::Kind::MidiProcessor: return 1u + slot.index;
    case core::PluginSlotKind::Kind::Effect: return 17u + slot.index;
    }
    return 0;
}

SortKey key_of(const CompiledAutomationEvent& e) noexcept {
    struct Visitor {
        std::uint64_t sample;
        SortKey operator()(const automation_target::TrackGain& t) const { return {sample, 0, t.source.value, 0, 0}; }
        SortKey operator()(const automation_target::TrackPan& t) const { return {sample, 1, t.source.value, 0, 0}; }
        SortKey operator()(const automation_target::PluginParameter& t) const {
            return {sample, 2, t.source.value, slot_rank(t.slot), t.parameter_id};
        }
    };
    return std::visit(Visitor{e.sample}, e.target);
}

} // namespace

std::weak_ordering compare_automation_events(const CompiledAutomationEvent& a,
                                             const CompiledAutomationEvent& b) noexcept {
    return key_of(a) <=> key_of(b);
}

} // namespace daw::scheduler
